<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AboutAppView</name>
    <message>
        <source>Kestrow透传</source>
        <translation>KestrowTransmission</translation>
    </message>
    <message>
        <source>软件版本：</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>联系我们</source>
        <translation>Contact Us</translation>
    </message>
    <message>
        <source>技术邮箱：</source>
        <translation>Technical Email:</translation>
    </message>
    <message>
        <source>当前已是最新版本</source>
        <translation>Currently the latest version</translation>
    </message>
</context>
<context>
    <name>AccountDialogs</name>
    <message>
        <source>验证码不能为空</source>
        <translation>Captcha cannot be empty</translation>
    </message>
</context>
<context>
    <name>AccountField</name>
    <message>
        <source>请输入手机号或邮箱</source>
        <translation>Email or phone</translation>
    </message>
</context>
<context>
    <name>AnswerTeller</name>
    <message>
        <source>%1【%2】：%3</source>
        <translation>%1 [%2]: %3</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>你已不在团队【%1】中</source>
        <translation>You are no longer in the team [%1]</translation>
    </message>
    <message>
        <source>成员【%1】已不在团队【%2】中</source>
        <translation>The member [%1] is no longer in the team [%2]</translation>
    </message>
    <message>
        <source>设备【%1】已不在团队【%2】中</source>
        <translation>The device [%1] is no longer in the team [%2]</translation>
    </message>
    <message>
        <source>设备【%1】已解绑</source>
        <translation>The device [%1] has been unbound</translation>
    </message>
</context>
<context>
    <name>AppLogView</name>
    <message>
        <source>清空消息</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>清空日志</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>您确定要清空程序日志吗？</source>
        <translation>Are you sure you want to clear the log?</translation>
    </message>
</context>
<context>
    <name>AutoNewVersionDialog</name>
    <message>
        <source>发现新版本</source>
        <translation>New version found</translation>
    </message>
    <message>
        <source>当前版本为%1，新版本为%2</source>
        <translation>New version found, current version is %1, new version is %2</translation>
    </message>
    <message>
        <source>更新内容 :</source>
        <translation>Update content:</translation>
    </message>
    <message>
        <source>隐藏此窗口</source>
        <translation>hide</translation>
    </message>
    <message>
        <source>忽略此版本</source>
        <translation>Ignore this version</translation>
    </message>
    <message>
        <source>下次再说</source>
        <translation>Next time</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update</translation>
    </message>
</context>
<context>
    <name>Captcha</name>
    <message>
        <source>验证码</source>
        <translation>Captcha</translation>
    </message>
    <message>
        <source>申请验证码</source>
        <translation>Request</translation>
    </message>
</context>
<context>
    <name>Common</name>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>路径</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>协议</source>
        <translation>Proto</translation>
    </message>
    <message>
        <source>url</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Host</translation>
    </message>
    <message>
        <source>流名称</source>
        <translation>StreamID</translation>
    </message>
    <message>
        <source>添加备注（限22个字符）</source>
        <translation>Add description(maximum length of 22 characters)</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Desc</translation>
    </message>
    <message>
        <source>码率</source>
        <translation>Bitrate</translation>
    </message>
    <message>
        <source>编码</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>数据发送</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>数据接收</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>角色</source>
        <translation>Role</translation>
    </message>
    <message>
        <source>控制权</source>
        <translation>Controller</translation>
    </message>
    <message>
        <source>创建时间</source>
        <translation>Created At</translation>
    </message>
    <message>
        <source>TCP连接管理</source>
        <translation>TCP Connection Management</translation>
    </message>
    <message>
        <source>强制断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>你确定要断开该连接吗？</source>
        <translation>Are you sure you want to disconnect this connection?</translation>
    </message>
    <message>
        <source>共%1项连接</source>
        <translation>%1 connections</translation>
    </message>
    <message>
        <source>拷贝链接</source>
        <translation>Copy URL</translation>
    </message>
    <message>
        <source>打开管理面板</source>
        <translation>Open the management panel</translation>
    </message>
</context>
<context>
    <name>ContextMenuView</name>
    <message>
        <source>团队管理</source>
        <translation>Team</translation>
    </message>
    <message>
        <source>个人设备</source>
        <translation>User Device</translation>
    </message>
    <message>
        <source>个人中心</source>
        <translation>User Profile</translation>
    </message>
    <message>
        <source>设置中心</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>关于应用</source>
        <translation>About</translation>
    </message>
    <message>
        <source>程序日志</source>
        <translation>Log</translation>
    </message>
</context>
<context>
    <name>DataTransmitNewDialog</name>
    <message>
        <source>添加数据传输</source>
        <translation>Add data transfer</translation>
    </message>
</context>
<context>
    <name>Descriptions</name>
    <message>
        <source>RTSP的ip为连接的地址，配合端口用于客户端连接的URL使用，可为127.0.0.1(仅限本机)、0.0.0.0（本机/外部）、本机IP地址。注：若使用0.0.0.0，外部访问需要使用本机对应的ip地址访问。</source>
        <translation>The ip of RTSP is the address of the connection, which is used in conjunction with the URL of the port for client connection. It can be 127.0.0.1 (only for this machine), 0.0.0.0 (local/external), and the local IP address. Note: If you use 0.0.0.0, external access needs to use the corresponding ip address of the machine to access.</translation>
    </message>
    <message>
        <source>RTSP的路径部分，用于连接时URL的路径，配合IP和端口。URL连接格式：rtsp://ip:port/路径</source>
        <translation>The path of RTSP</translation>
    </message>
    <message>
        <source>地址 为RTMP服务器地址，用于连接RTMP服务器使用</source>
        <translation>URL corresponding to RTMP, used to connect to RTMP server</translation>
    </message>
    <message>
        <source>路径 为流路径，由RTMP（或直播）服务器提供，有时也称为直播码、流名称、推流码</source>
        <translation>Stream ID for RTMP</translation>
    </message>
    <message>
        <source>默认第一个连接项开启控制权，开启控制权后，连接项可发送命令消息。控制权只有一个，若开启其他连接项的控制权，原本连接项开启的控制权自动关闭。</source>
        <translation>By default, the first connection item turns on the control right. After turning on the control right, the connection item can send command messages. There is only one control right. If the control right of other connection items is turned on, the control right that was originally opened by the connection item will be automatically closed.</translation>
    </message>
</context>
<context>
    <name>DetailPanel</name>
    <message>
        <source>同意加入</source>
        <translation>Agree</translation>
    </message>
    <message>
        <source>拒绝加入</source>
        <translation>Refuse</translation>
    </message>
    <message>
        <source>收到邀请</source>
        <translation>invitation</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>DeviceInformation</name>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>解绑</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>设备名：</source>
        <translation>Remark：</translation>
    </message>
    <message>
        <source>型号： </source>
        <translation>Model： </translation>
    </message>
</context>
<context>
    <name>Dialogs</name>
    <message>
        <source>confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>no</source>
        <translation>No</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>invite</source>
        <translation>Invite</translation>
    </message>
    <message>
        <source>create</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>unbind</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>bind</source>
        <translation>Bind</translation>
    </message>
    <message>
        <source>next</source>
        <translation>next</translation>
    </message>
    <message>
        <source>prev</source>
        <translation>prev</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>Ok</translation>
    </message>
</context>
<context>
    <name>EditAccountDialog</name>
    <message>
        <source>解绑</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>获取验证码</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>请输入验证码</source>
        <translation>Captcha</translation>
    </message>
</context>
<context>
    <name>EditDeviceNameDialog</name>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
</context>
<context>
    <name>EditEmailDialog</name>
    <message>
        <source>修改邮箱</source>
        <translation>Edit Email</translation>
    </message>
    <message>
        <source>原邮箱 :</source>
        <translation>Email :</translation>
    </message>
    <message>
        <source>请输入新邮箱</source>
        <translation>Please enter a new email</translation>
    </message>
    <message>
        <source>新邮箱不能为空</source>
        <translation>New email cannot be empty</translation>
    </message>
    <message>
        <source>解绑邮箱</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>原邮箱：</source>
        <translation>Email：</translation>
    </message>
</context>
<context>
    <name>EditMobileDialog</name>
    <message>
        <source>修改手机号码</source>
        <translation>Edit phone number</translation>
    </message>
    <message>
        <source>原号码 :</source>
        <translation>Phone :</translation>
    </message>
    <message>
        <source>请输入新手机号码</source>
        <translation>Please enter a new phone number</translation>
    </message>
    <message>
        <source>新手机号码不能为空</source>
        <translation>New phone number cannot be empty</translation>
    </message>
    <message>
        <source>解绑手机</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>原手机：</source>
        <translation>Phone：</translation>
    </message>
</context>
<context>
    <name>EditNicknameDialog</name>
    <message>
        <source>昵称不能为空</source>
        <translation>Nickname can not be empty</translation>
    </message>
    <message>
        <source>修改昵称</source>
        <translation>Edit nickname</translation>
    </message>
</context>
<context>
    <name>Errors</name>
    <message>
        <source>无效参数</source>
        <translation>Invalid argument</translation>
    </message>
    <message>
        <source>参数不能为空</source>
        <translation>Parameter cannot be empty</translation>
    </message>
</context>
<context>
    <name>Form</name>
    <message>
        <source>忘记密码</source>
        <translation>Forget password?</translation>
    </message>
    <message>
        <source>账号：</source>
        <translation>Account：</translation>
    </message>
    <message>
        <source>请输入手机号或邮箱</source>
        <translation>Email or phone</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password：</translation>
    </message>
    <message>
        <source>密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间</source>
        <translation>The password contains at least three numbers, uppercase letters, lowercase letters, and the length is between 8-16 digits</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Submit</translation>
    </message>
    <message>
        <source>下次自动登录</source>
        <translation>Auto Login</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>立即注册</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>请勾选隐私条例</source>
        <translation>Please accept the privacy policy</translation>
    </message>
    <message>
        <source>注册账号</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>已经阅读并接受&lt;font color=&apos;%1&apos;&gt;《隐私条框与使用声明》&lt;/font&gt;</source>
        <translation>Have read and accepted&lt;font color=&apos;%1&apos;&gt;《Privacy Policy and Statement of Use》&lt;/font&gt;</translation>
    </message>
    <message>
        <source>注册并登录</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>已有账号，马上登录</source>
        <translation>Already have an account,log in?</translation>
    </message>
</context>
<context>
    <name>FullscreenTips</name>
    <message>
        <source>按下ESC键退出全屏</source>
        <translation>Press ESC to exit full screen mode</translation>
    </message>
</context>
<context>
    <name>KWTextField</name>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Paste</translation>
    </message>
</context>
<context>
    <name>KWViewDialogContainer</name>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>保存所有</source>
        <translation>Save All</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>是，所有</source>
        <translation>Yes To All</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Restore to Defaults</source>
        <translation>Restore to Defaults</translation>
    </message>
    <message>
        <source>忽略</source>
        <translation>Ignore</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>否，所有</source>
        <translation>No To All</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Abort</translation>
    </message>
</context>
<context>
    <name>KWViewStandardDialog</name>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>LoginAboutAppView</name>
    <message>
        <source>关于应用</source>
        <translation>About application</translation>
    </message>
</context>
<context>
    <name>LoginView</name>
    <message>
        <source>Kestrow透传</source>
        <translation>KestrowTransmission</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关于应用</source>
        <translation>About</translation>
    </message>
    <message>
        <source>发现新版本，点击了解详情</source>
        <translation>Found a new version, click to learn more</translation>
    </message>
    <message>
        <source>Kestrow透传 %1</source>
        <translation>KestrowTransmission %1</translation>
    </message>
    <message>
        <source>可更新</source>
        <translation>Updatable</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Kestrow透传</source>
        <translation>KestrowTransmission</translation>
    </message>
    <message>
        <source>团队管理</source>
        <translation>Team</translation>
    </message>
    <message>
        <source>个人设备</source>
        <translation>User Device</translation>
    </message>
    <message>
        <source>个人中心</source>
        <translation>User Profile</translation>
    </message>
    <message>
        <source>设置中心</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>关于应用</source>
        <translation>About</translation>
    </message>
    <message>
        <source>程序日志</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>反馈建议</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>help</translation>
    </message>
    <message>
        <source>发现新版本，点击了解详情</source>
        <translation>Found a new version, click to learn more</translation>
    </message>
</context>
<context>
    <name>NewVersionDialog</name>
    <message>
        <source>马上更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>下次再说</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>发现新版本</source>
        <translation>New version found</translation>
    </message>
    <message>
        <source>发现新版本，当前版本为%1，新版本为%2</source>
        <translation>New version found, current version is %1, new version is %2</translation>
    </message>
    <message>
        <source>新版本更新内容 :</source>
        <translation>New version update content:</translation>
    </message>
    <message>
        <source>隐藏此窗口</source>
        <translation>hide</translation>
    </message>
</context>
<context>
    <name>NewVersionDialogBody</name>
    <message>
        <source>下载完成</source>
        <translation>Download completed</translation>
    </message>
    <message>
        <source>下载中...</source>
        <translation>downloading...</translation>
    </message>
</context>
<context>
    <name>Notification</name>
    <message>
        <source>查看详情</source>
        <translation>Details</translation>
    </message>
</context>
<context>
    <name>NotificationView</name>
    <message>
        <source>消息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>暂无消息</source>
        <translation>Empty</translation>
    </message>
</context>
<context>
    <name>PasswordField</name>
    <message>
        <source>请输入密码</source>
        <translation>Password</translation>
    </message>
</context>
<context>
    <name>PersonalCenterView</name>
    <message>
        <source>昵称</source>
        <translation>Nickname</translation>
    </message>
    <message>
        <source>手机</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>注销登录</source>
        <translation>Logout</translation>
    </message>
    <message>
        <source>您确定要注销登录吗?</source>
        <translation>Are you sure you want to log out?</translation>
    </message>
</context>
<context>
    <name>PersonalDeviceView</name>
    <message>
        <source>设备CID不能为空</source>
        <translation>Device CID cannot be empty</translation>
    </message>
    <message>
        <source>请输入设备ID</source>
        <translation>Please enter the device cid</translation>
    </message>
    <message>
        <source>绑定设备</source>
        <translation>Bind</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Tips</translation>
    </message>
    <message>
        <source>设备CID: %1</source>
        <translation>Device CID: %1</translation>
    </message>
    <message>
        <source>请在 &lt;span style=&apos;color: %1&apos;&gt;%2s&lt;/span&gt; 内按下设备的确定键</source>
        <translation>Please press the binding key of the device within  &lt;span style=&apos;color: %1&apos;&gt;%2s&lt;/span&gt;</translation>
    </message>
    <message>
        <source>解绑</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>您确定要解绑设备【%1】吗？</source>
        <translation>Are you sure you want to unbind the device [%1]?</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicy</name>
    <message>
        <source>隐私条款与使用说明</source>
        <translation>Privacy Policy and Statement of Use</translation>
    </message>
    <message>
        <source>我已阅读</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>QualityQuestion</name>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>更改画质</source>
        <translation>Change quality</translation>
    </message>
    <message>
        <source>画质将改为“%1”。</source>
        <translation>The quality will change to &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>同设备正在运行的以下传输将一并改变：</source>
        <translation>So will these running transfers of the same device:</translation>
    </message>
</context>
<context>
    <name>SettingsCenterView</name>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>退出设置</source>
        <translation>Exit settings</translation>
    </message>
    <message>
        <source>点击主界面右上角的关闭按钮后</source>
        <translation>Close strategy</translation>
    </message>
    <message>
        <source>后台运行程序</source>
        <translation>Exit to tray</translation>
    </message>
    <message>
        <source>直接退出程序</source>
        <translation>Exit directly</translation>
    </message>
</context>
<context>
    <name>SignInStandInWindow</name>
    <message>
        <source>Kestrow透传</source>
        <translation>KestrowTransmission</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>TeamDevice</name>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>解绑</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>更换飞手</source>
        <translation>Change pilot</translation>
    </message>
    <message>
        <source>更换管理者</source>
        <translation>Change manager</translation>
    </message>
    <message>
        <source>设备名</source>
        <translation>Remark</translation>
    </message>
    <message>
        <source>管理者</source>
        <translation>Manager</translation>
    </message>
    <message>
        <source>飞手</source>
        <translation>Pilot</translation>
    </message>
</context>
<context>
    <name>TeamDevicePanel</name>
    <message>
        <source>设备列表</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>添加设备</source>
        <translation>Add Device</translation>
    </message>
    <message>
        <source>请输入设备CID</source>
        <translation>Please enter the device CID</translation>
    </message>
    <message>
        <source>请选择飞手</source>
        <translation>New Pilot</translation>
    </message>
    <message>
        <source>设备CID不能为空</source>
        <translation>Device CID cannot be empty</translation>
    </message>
    <message>
        <source>必须指定一个飞手</source>
        <translation>A pilot must be designated</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Tips</translation>
    </message>
    <message>
        <source>设备CID: %1</source>
        <translation>Device CID: %1</translation>
    </message>
    <message>
        <source>请在 &lt;span style=&apos;color: %1&apos;&gt;%2s&lt;/span&gt; 内按下设备的确定键</source>
        <translation>Please press the binding key of the device within  &lt;span style=&apos;color: %1&apos;&gt;%2s&lt;/span&gt;</translation>
    </message>
    <message>
        <source>修改设备名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>设备名称不能为空</source>
        <translation>Device name cannot be empty</translation>
    </message>
    <message>
        <source>解绑</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>您确定要解绑设备【%1】吗？</source>
        <translation>Are you sure you want to unbind the device [%1]?</translation>
    </message>
    <message>
        <source>更换飞手</source>
        <translation>Change Pilot</translation>
    </message>
    <message>
        <source>更换管理者</source>
        <translation>Change manager</translation>
    </message>
    <message>
        <source>原飞手：%1</source>
        <translation>Pilot：%1</translation>
    </message>
    <message>
        <source>原管理者：%1</source>
        <translation>Manager：%1</translation>
    </message>
    <message>
        <source>请选择管理者</source>
        <translation>New Manager</translation>
    </message>
</context>
<context>
    <name>TeamManagerView</name>
    <message>
        <source>创建团队</source>
        <translation>Create Team</translation>
    </message>
    <message>
        <source>请输入团队名称</source>
        <translation>Please enter the team name</translation>
    </message>
    <message>
        <source>修改名称</source>
        <translation>Modify Team Name</translation>
    </message>
    <message>
        <source>解散团队</source>
        <translation>Disband</translation>
    </message>
    <message>
        <source>退出团队</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>您确定要解散团队【%1】吗？</source>
        <translation>Are you sure you want to disband the team [%1]?</translation>
    </message>
    <message>
        <source>您确定要退出团队【%1】吗？</source>
        <translation>Are you sure you want to leave the team [%1]?</translation>
    </message>
</context>
<context>
    <name>TeamMember</name>
    <message>
        <source>管理员</source>
        <translation>administrator</translation>
    </message>
    <message>
        <source>成员</source>
        <translation>member</translation>
    </message>
    <message>
        <source>移除成员</source>
        <translation>Remove</translation>
    </message>
</context>
<context>
    <name>TeamMemberPanel</name>
    <message>
        <source>成员列表</source>
        <translation>Members</translation>
    </message>
    <message>
        <source>添加成员</source>
        <translation>Add Member</translation>
    </message>
    <message>
        <source>请输入要邀请的成员账号</source>
        <translation>Please enter the member account</translation>
    </message>
    <message>
        <source>成员账号不能为空</source>
        <translation>The account cannot be empty</translation>
    </message>
    <message>
        <source>移除成员</source>
        <translation>Remove member</translation>
    </message>
    <message>
        <source>您确定要移除成员【%1】吗？</source>
        <translation>Are you sure you want to remove member [%1]?</translation>
    </message>
</context>
<context>
    <name>TeamTabBar</name>
    <message>
        <source>创建新团队</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>修改团队名</source>
        <translation>Modify name</translation>
    </message>
    <message>
        <source>解散团队</source>
        <translation>Disband</translation>
    </message>
    <message>
        <source>退出团队</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>TransmitForm</name>
    <message>
        <source>获取帮助？</source>
        <translation>Help?</translation>
    </message>
</context>
<context>
    <name>TransmitFormGB28181</name>
    <message>
        <source>协议</source>
        <translation>Proto</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>添加备注（限22个字符）</source>
        <translation>Add description(maximum length of 22 characters)</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>下一步</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>设备ID</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>通道ID</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>网卡</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>服务器ID</source>
        <translation>ServerID</translation>
    </message>
    <message>
        <source>上一步</source>
        <translation>Prev</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>参数不能为空</source>
        <translation>Parameter cannot be empty</translation>
    </message>
    <message>
        <source>获取帮助？</source>
        <translation>Help?</translation>
    </message>
</context>
<context>
    <name>TransmitPanel</name>
    <message>
        <source>添加数据传输</source>
        <translation>Add data transfer</translation>
    </message>
    <message>
        <source>添加视频传输</source>
        <translation>Add video transfer</translation>
    </message>
    <message>
        <source>传输开启过程中，无法编辑</source>
        <translation>Unable to edit while the transfer is on</translation>
    </message>
    <message>
        <source>修改数据传输</source>
        <translation>Modify data transfer</translation>
    </message>
    <message>
        <source>修改视频传输</source>
        <translation>Modify video transfer</translation>
    </message>
    <message>
        <source>数据传输</source>
        <translation>Data transfer</translation>
    </message>
    <message>
        <source>视频传输</source>
        <translation>Video transfer</translation>
    </message>
</context>
<context>
    <name>TransmitSimpleCard</name>
    <message>
        <source>协议</source>
        <translation>Proto</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Desc</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>TransmitSimpleVideoCard</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>UDPDataTransmitNewDialog</name>
    <message>
        <source>添加数据传输</source>
        <translation>Add data transfer</translation>
    </message>
</context>
<context>
    <name>UDPVideoTransmitNewDialog</name>
    <message>
        <source>视频数据传输</source>
        <translation>Video data transfer</translation>
    </message>
</context>
<context>
    <name>UnbindingAccountDialog</name>
    <message>
        <source>获取验证码</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>请输入验证码</source>
        <translation>Captcha</translation>
    </message>
</context>
<context>
    <name>VideoContextMenu</name>
    <message>
        <source>标清</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>视频质量</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>视频信息</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>开启</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>解码选择</source>
        <translation>Decoder</translation>
    </message>
    <message>
        <source>硬件</source>
        <translation>Hardware</translation>
    </message>
    <message>
        <source>软件</source>
        <translation>Software</translation>
    </message>
    <message>
        <source>视频窗口</source>
        <translation>Windows</translation>
    </message>
</context>
<context>
    <name>VideoDeviceSelectPanel</name>
    <message>
        <source>暂无设备</source>
        <translation>No devices</translation>
    </message>
</context>
<context>
    <name>VideoDeviceSelectView</name>
    <message>
        <source>设备选择</source>
        <translation>Device Selection</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Select</translation>
    </message>
</context>
<context>
    <name>VideoDisplayPanel</name>
    <message>
        <source>选择设备</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>设备已离线</source>
        <translation>The device is offline</translation>
    </message>
    <message>
        <source>切换</source>
        <translation>Switch</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>硬解码切换</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>检测到当前显卡为%1，硬件解码可能会因驱动不兼容而导致崩溃，是否继续？</source>
        <translation>Current graphics card is %1. Hardware decoding may cause a crash due to driver incompatibility. Do you want to continue?</translation>
    </message>
</context>
<context>
    <name>VideoTransmitBlock</name>
    <message>
        <source>高清</source>
        <translation>HD</translation>
    </message>
    <message>
        <source>标清</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>清晰</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>VideoTransmitNewDialog</name>
    <message>
        <source>添加视频传输</source>
        <translation>Add video transfer</translation>
    </message>
</context>
<context>
    <name>VideoView</name>
    <message>
        <source>设备无摄像头连接，请检查设备。</source>
        <translation>The device has no camera connection, please check the device.</translation>
    </message>
</context>
</TS>
