<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>VELKLinkCommonInterface</name>
    <message>
        <source>操作失败</source>
        <translation>Operation failed</translation>
    </message>
    <message>
        <source>不受支持的操作</source>
        <translation>Unsupported operation</translation>
    </message>
    <message>
        <source>服务器异常</source>
        <translation>Server exception</translation>
    </message>
    <message>
        <source>服务器繁忙</source>
        <translation>Server is busy</translation>
    </message>
    <message>
        <source>误操作权限</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>操作成功</source>
        <translation>Successful operation</translation>
    </message>
    <message>
        <source>登录失败，账号或密码错误</source>
        <translation>Incorrect username or password</translation>
    </message>
    <message>
        <source>登录失败次数过多，已被限制登录</source>
        <translation>Too many failed logins</translation>
    </message>
    <message>
        <source>注册错误</source>
        <translation>Registration error</translation>
    </message>
    <message>
        <source>手机注册失败</source>
        <translation>Phone registration failed</translation>
    </message>
    <message>
        <source>邮箱注册失败</source>
        <translation>Email registration failed</translation>
    </message>
    <message>
        <source>注册验证码不匹配</source>
        <translation>Registration verification codes do not match</translation>
    </message>
    <message>
        <source>修改密码验证码不匹配</source>
        <translation>Modify password verification code does not match</translation>
    </message>
    <message>
        <source>忘记密码修改密码失败</source>
        <translation>Forgot password failed to change password</translation>
    </message>
    <message>
        <source>断线重新登录失败</source>
        <translation>Disconnection reconnection failed</translation>
    </message>
    <message>
        <source>自动登录失败</source>
        <translation>Automatic login failed</translation>
    </message>
    <message>
        <source>登录成功</source>
        <translation>login successful</translation>
    </message>
    <message>
        <source>注册登录成功</source>
        <translation>Sign up successfully</translation>
    </message>
    <message>
        <source>重置密码登录成功</source>
        <translation>Reset password login successfully</translation>
    </message>
    <message>
        <source>断线重新登录成功</source>
        <translation>Successful reconnected</translation>
    </message>
    <message>
        <source>未知的登录结果</source>
        <translation>Unknown login result</translation>
    </message>
    <message>
        <source>获取验证码失败，请稍后再试</source>
        <translation>Failed to get the verification code, please try again later</translation>
    </message>
    <message>
        <source>手机号码已被注册</source>
        <translation>Phone number has been registered</translation>
    </message>
    <message>
        <source>邮箱地址已被注册</source>
        <translation>Email has been registered</translation>
    </message>
    <message>
        <source>手机号码未注册</source>
        <translation>Phone number is not registered</translation>
    </message>
    <message>
        <source>邮箱地址未注册</source>
        <translation>Email is not registered</translation>
    </message>
    <message>
        <source>操作频繁，请稍后再试</source>
        <translation>The operation is too frequent, please try again later</translation>
    </message>
    <message>
        <source>申请验证码成功，验证码已发送至手机</source>
        <translation>Successfully applied for verification code, verification code has been sent to mobile phone</translation>
    </message>
    <message>
        <source>申请验证码成功，验证码已发送至电子邮箱</source>
        <translation>The verification code is successfully applied and the verification code has been sent to the email address</translation>
    </message>
    <message>
        <source>未知的验证码申请应答结果</source>
        <translation>Unknown verification code application response result</translation>
    </message>
    <message>
        <source>绑定失败</source>
        <translation>Binding failed</translation>
    </message>
    <message>
        <source>终端不在线</source>
        <translation>Device is not online</translation>
    </message>
    <message>
        <source>绑定终端数量超过上限</source>
        <translation>The number of bound devices exceeds the upper limit</translation>
    </message>
    <message>
        <source>无绑定权限</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>终端不存在</source>
        <translation>Device does not exist</translation>
    </message>
    <message>
        <source>终端已被绑定</source>
        <translation>The device has been bound</translation>
    </message>
    <message>
        <source>绑定成功</source>
        <translation>Bind successfully</translation>
    </message>
    <message>
        <source>解绑失败,可能该终端不存在</source>
        <translation>Unbind failed, the device may not exist</translation>
    </message>
    <message>
        <source>无解绑权限</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>解绑成功</source>
        <translation>Unbind successfully</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>无质量</source>
        <translation>None</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>流畅（320p）/普清</source>
        <translation>LD(320p)</translation>
    </message>
    <message>
        <source>标清（480p）</source>
        <translation>SD（480p）</translation>
    </message>
    <message>
        <source>高清（720p）</source>
        <translation>HD（720p）</translation>
    </message>
    <message>
        <source>全高清（1080p）</source>
        <translation>Full HD（1080p）</translation>
    </message>
    <message>
        <source>未知视频质量</source>
        <translation>Unknow</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>通道不存在</source>
        <translation>Channel does not exist</translation>
    </message>
    <message>
        <source>摄像头未连接</source>
        <translation>Camera is not connected</translation>
    </message>
    <message>
        <source>摄像头被拔出</source>
        <translation>The camera is pulled out</translation>
    </message>
    <message>
        <source>摄像头已连接</source>
        <translation>Camera is connected</translation>
    </message>
    <message>
        <source>未知应答结果</source>
        <translation>Unknown answer result</translation>
    </message>
    <message>
        <source>设置失败，但视频传输中</source>
        <translation>Setup failed, but video transmission</translation>
    </message>
    <message>
        <source>设置失败且无视频传输</source>
        <translation>Setting failed and no video transmission</translation>
    </message>
    <message>
        <source>无权限（平台）</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>success</translation>
    </message>
    <message>
        <source>设置失败，但正在录像中</source>
        <translation>Setup failed, but recording is in progress</translation>
    </message>
    <message>
        <source>设置失败且没有录像</source>
        <translation>Setup failed and no recording</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failure</translation>
    </message>
    <message>
        <source>无权限</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>创建团队失败，团队名称已存在</source>
        <translation>Team creation failed, team name already exists</translation>
    </message>
    <message>
        <source>创建团队失败，团队数量已达上限</source>
        <translation>Team creation failed, the number of teams has reached the upper limit</translation>
    </message>
    <message>
        <source>创建团队成功</source>
        <translation>Successful team creation</translation>
    </message>
    <message>
        <source>要解散的团队不存在</source>
        <translation>The team to be dissolved does not exist</translation>
    </message>
    <message>
        <source>团队已成功解散</source>
        <translation>The team has been disbanded</translation>
    </message>
    <message>
        <source>用户不存在</source>
        <translation>User does not exist</translation>
    </message>
    <message>
        <source>用户已加入团队</source>
        <translation>User has joined the team</translation>
    </message>
    <message>
        <source>邀请已发送，等待确认</source>
        <translation>Invitation sent, waiting for confirmation</translation>
    </message>
    <message>
        <source>用户加入团队达到上限</source>
        <translation>Users join the team to reach the limit</translation>
    </message>
    <message>
        <source>成功发送邀请信息</source>
        <translation>Successfully sent invitation message</translation>
    </message>
    <message>
        <source>未加入该团队</source>
        <translation>You did not join the team</translation>
    </message>
    <message>
        <source>不允许退出团队</source>
        <translation>Not allowed to leave the team</translation>
    </message>
    <message>
        <source>退出团队成功</source>
        <translation>Successfully quit the team</translation>
    </message>
    <message>
        <source>团队名称已存在</source>
        <translation>Team name already exists</translation>
    </message>
    <message>
        <source>团队不存在</source>
        <translation>The team does not exist</translation>
    </message>
    <message>
        <source>修改团队名字成功</source>
        <translation>Team name modify success</translation>
    </message>
    <message>
        <source>权限不足</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>修改成功</source>
        <translation>Successfully modified</translation>
    </message>
    <message>
        <source>获取成功</source>
        <translation>Get success</translation>
    </message>
    <message>
        <source>加入失败，团队不存在</source>
        <translation>Join failed, team does not exist</translation>
    </message>
    <message>
        <source>加入失败，团队已满员</source>
        <translation>Failure to join, the team is full</translation>
    </message>
    <message>
        <source>加入失败，加入团队达到上限</source>
        <translation>Join failed, join the team to reach the upper limit</translation>
    </message>
    <message>
        <source>加入失败，邀请失效</source>
        <translation>Join failed, invitation expired</translation>
    </message>
    <message>
        <source>已加入团队</source>
        <translation>Joined the team</translation>
    </message>
    <message>
        <source>已拒绝邀请</source>
        <translation>Declined invitation</translation>
    </message>
    <message>
        <source>账号长度有误</source>
        <translation>Incorrect account length</translation>
    </message>
    <message>
        <source>账号格式错误</source>
        <translation>Account format error</translation>
    </message>
    <message>
        <source>邮箱长度未达到最小要求</source>
        <translation>Email address is too short</translation>
    </message>
    <message>
        <source>邮箱长度超过限制</source>
        <translation>Email address is too long</translation>
    </message>
    <message>
        <source>邮箱地址格式错误</source>
        <translation>Email address format error</translation>
    </message>
    <message>
        <source>密码未达到最小长度</source>
        <translation>Your password is too short</translation>
    </message>
    <message>
        <source>密码超过长度限制</source>
        <translation>Your password is too long</translation>
    </message>
</context>
<context>
    <name>VELKLinkTcpMessage0x80B1</name>
    <message>
        <source>消息体数据有误，可能缺少团队cid选项</source>
        <translation>Message body data is wrong, may lack team cid</translation>
    </message>
    <message>
        <source>消息体数数据有误</source>
        <translation>Message body data is incorrect</translation>
    </message>
</context>
<context>
    <name>VELKLinkUserManager</name>
    <message>
        <source>修改用户信息成功</source>
        <translation>User information modified successfully</translation>
    </message>
    <message>
        <source>修改用户信息失败</source>
        <translation>Failed to modify user information</translation>
    </message>
    <message>
        <source>登录应答有误，请稍后尝试</source>
        <translation>Incorrect login response, please try later</translation>
    </message>
</context>
<context>
    <name>VELKLinkTerminalsManager</name>
    <message>
        <source>修改终端备注成功</source>
        <translation>Successfully modified device remark</translation>
    </message>
    <message>
        <source>修改终端备注失败</source>
        <translation>Failed to modify device remark</translation>
    </message>
</context>
<context>
    <name>VELKLinkTeamsManager</name>
    <message>
        <source>消息错误</source>
        <translation>Message error</translation>
    </message>
    <message>
        <source>成员%1被从团队%2中移除</source>
        <translation>Member %1 was removed from team %2</translation>
    </message>
    <message>
        <source>修改终端接入角色失败，设备获取错误</source>
        <translation>Failed to modify the device access role: device not found</translation>
    </message>
    <message>
        <source>修改终端接入角色失败，成员获取错误</source>
        <translation>Failed to modify the device access role: member not found</translation>
    </message>
</context>
<context>
    <name>VELKLinkMessage</name>
    <message>
        <source>团队邀请通知</source>
        <translation>Team invitation notice</translation>
    </message>
    <message>
        <source>你收到来自&quot;%1&quot;的邀请，请加入&quot;%2&quot;团队！</source>
        <translation>[%1] Invited you to join the team [%2]</translation>
    </message>
    <message>
        <source>确认加入</source>
        <translation>Join</translation>
    </message>
    <message>
        <source>拒绝加入</source>
        <translation>Refuse</translation>
    </message>
    <message>
        <source>成功加入团队通知</source>
        <translation>Successfully joined the team</translation>
    </message>
    <message>
        <source>加入团队失败通知</source>
        <translation>Failure to join the team</translation>
    </message>
    <message>
        <source>拒绝团队邀请通知</source>
        <translation>Team invitation refused</translation>
    </message>
    <message>
        <source>邀请被拒绝通知</source>
        <translation>Invitation declined</translation>
    </message>
    <message>
        <source>恭喜你，已成功加入&quot;%1&quot;团队</source>
        <translation>You have successfully joined the team [%1]</translation>
    </message>
    <message>
        <source>已拒绝加入&quot;%1&quot;团队</source>
        <translation>Has refused to join the team [%1]</translation>
    </message>
    <message>
        <source>已经取消邀请您加入&quot;%1&quot;团队</source>
        <translation>The invitation has been cancelled (team: [%1])</translation>
    </message>
    <message>
        <source>未知内容</source>
        <translation>Unknown content</translation>
    </message>
    <message>
        <source>成员加入通知</source>
        <translation>Member Join</translation>
    </message>
    <message>
        <source>&quot;%1&quot;已接受邀请加入&quot;%2&quot;团队！</source>
        <translation>User [%1] has accepted the invitation to join the team [%2]!</translation>
    </message>
    <message>
        <source>&quot;%1&quot;已拒绝邀请加入&quot;%2&quot;团队！</source>
        <translation>User [%1] has declined an invitation to join the team [%2]!</translation>
    </message>
    <message>
        <source>团队成员离开团队通知</source>
        <translation>Team members leave the team</translation>
    </message>
    <message>
        <source>你已经离开&quot;%1&quot;团队</source>
        <translation>You have left the team [%1]</translation>
    </message>
    <message>
        <source>&quot;%1&quot;已经离开&quot;%2&quot;团队</source>
        <translation>Member [%1] has left the team [%2]</translation>
    </message>
    <message>
        <source>团队成员被移除通知</source>
        <translation>Team members were removed</translation>
    </message>
    <message>
        <source>你已被&quot;%1&quot;移出团队&quot;%2&quot;</source>
        <translation>You have been removed from team [%2] by user [%1]</translation>
    </message>
    <message>
        <source>&quot;%1&quot;已被%2移出团队&quot;%3&quot;</source>
        <translation>Member [%1] has been removed from team [%3] by user [%2]</translation>
    </message>
    <message>
        <source>修改访问终端角色通知</source>
        <translation>Modify access terminal role</translation>
    </message>
    <message>
        <source>飞手</source>
        <translation>Pilot</translation>
    </message>
    <message>
        <source>管理者</source>
        <translation>Manager</translation>
    </message>
    <message>
        <source>所有者</source>
        <translation>Owner</translation>
    </message>
    <message>
        <source>团队&quot;%1&quot;终端：&quot;%2&quot;，%3由&quot;%4&quot;修改为&quot;%5&quot;</source>
        <translation>The device [%2] of team [%1], [%3] was changed from [%4] to [%5]</translation>
    </message>
    <message>
        <source>团队解散通知</source>
        <translation>Team dissolution</translation>
    </message>
    <message>
        <source>团队&quot;%1&quot;已被解散</source>
        <translation>Team [%1] has been disbanded</translation>
    </message>
    <message>
        <source>团队名称修改通知</source>
        <translation>Team name modification</translation>
    </message>
    <message>
        <source>团队&quot;%1&quot;已更名为&quot;%2&quot;</source>
        <translation>Team [%1] has been renamed to [%2]</translation>
    </message>
    <message>
        <source>团队绑定终端消息通知</source>
        <translation>Team binding device</translation>
    </message>
    <message>
        <source>终端&quot;%1&quot;绑定到团队&quot;%2&quot;，操作者：&quot;%3&quot;</source>
        <translation>The device [%1] has been bound to the team [%2] by the user [%3]</translation>
    </message>
    <message>
        <source>团队解绑终端消息通知</source>
        <translation>Team unbind device</translation>
    </message>
    <message>
        <source>终端&quot;%1&quot;从团队&quot;%2&quot;解绑，操作者：&quot;%3&quot;</source>
        <translation>The device [%1] has been unbound by the user [%3] from the team [%2]</translation>
    </message>
    <message>
        <source>团队终端备注修改消息通知</source>
        <translation>Team&apos;s device remark modification</translation>
    </message>
    <message>
        <source>团队&quot;%1&quot;的终端&quot;%2&quot;更名为&quot;%3&quot;</source>
        <translation>The device [%2] of team [%1], has been renamed [%3]</translation>
    </message>
    <message>
        <source>团队新成员加入消息通知</source>
        <translation>New team members join</translation>
    </message>
    <message>
        <source>你已加入团队&quot;%1&quot;</source>
        <translation>You have joined the team [%1]</translation>
    </message>
    <message>
        <source>新成员&quot;%1&quot;加入团队&quot;%2&quot;</source>
        <translation>User [%1] has joined the team [%2]</translation>
    </message>
</context>
<context>
    <name>VELKLinkDataTransmissionManager</name>
    <message>
        <source>设备&quot;%1&quot;的摄像头通道&quot;%2&quot;状态改变为：%3</source>
        <translation>The status of camera channel &quot;%2&quot; of device &quot;%1&quot; changes to:%3</translation>
    </message>
</context>
</TS>
