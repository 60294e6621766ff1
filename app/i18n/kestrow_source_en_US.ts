<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AppMessageManager</name>
    <message>
        <source>已清空日志</source>
        <translation>The log has been cleared</translation>
    </message>
</context>
<context>
    <name>AppStartWin</name>
    <message>
        <source>AppStartWin</source>
        <translation>Kestrow Transmission</translation>
    </message>
    <message>
        <source>Kestrow透传</source>
        <translation>Kestrow Transmission</translation>
    </message>
    <message>
        <source>启动中......</source>
        <translation>Starting......</translation>
    </message>
</context>
<context>
    <name>Application</name>
    <message>
        <source>账号重复登录</source>
        <translation>Account signed in elsewhere</translation>
    </message>
    <message>
        <source>账号重复登录,关闭本窗口后程序将回到登录界面！</source>
        <translation>This account has signed in elsewhere. After you close this window the program returns to the sign-in view!</translation>
    </message>
    <message>
        <source>登录已失效</source>
        <translation>Signed out</translation>
    </message>
    <message>
        <source>云端拒绝了重新登录：%1。关闭本窗口后程序将回到登录界面！</source>
        <translation>The cloud refused to sign in again: %1. After you close this window the program returns to the sign-in view!</translation>
    </message>
    <message>
        <source>退出设置未能保存：设置文件无法写入</source>
        <translation>The exit setting could not be saved: the settings file cannot be written</translation>
    </message>
</context>
<context>
    <name>DeviceController</name>
    <message>
        <source>设备CID格式错误, 请重新输入</source>
        <translation>Wrong device CID format, please enter it again</translation>
    </message>
    <message>
        <source>设备名称长度不符合,长度在1-24位之间</source>
        <translation>The device name must be 1 to 24 bytes long</translation>
    </message>
    <message>
        <source>修改终端备注成功</source>
        <translation>Device name changed</translation>
    </message>
    <message>
        <source>修改终端备注失败</source>
        <translation>Failed to change the device name</translation>
    </message>
</context>
<context>
    <name>DeviceManagerController</name>
    <message>
        <source>请输入CID</source>
        <translation>Please enter the CID</translation>
    </message>
    <message>
        <source>团队ID长度错误(20位)</source>
        <translation>Wrong team ID length (20 characters)</translation>
    </message>
    <message>
        <source>绑定类型不支持</source>
        <translation>Binding type not supported</translation>
    </message>
    <message>
        <source>操作超时</source>
        <translation>Operation timed out</translation>
    </message>
</context>
<context>
    <name>I18n</name>
    <message>
        <source>语言设置未能保存：设置文件无法写入</source>
        <translation>The language could not be saved: the settings file cannot be written</translation>
    </message>
</context>
<context>
    <name>LoginController</name>
    <message>
        <source>服务器连接中</source>
        <translation>Connecting to the server</translation>
    </message>
    <message>
        <source>账号格式错误，必须为手机号码（仅支持中国大陆）或邮箱</source>
        <translation>Wrong account format: enter a mobile number (mainland China only) or an e-mail address</translation>
    </message>
    <message>
        <source>密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间</source>
        <translation>The password must contain digits, upper-case and lower-case letters and be 8 to 16 characters long</translation>
    </message>
    <message>
        <source>服务器响应超时,请稍后重试</source>
        <translation>The server did not respond in time, please try again later</translation>
    </message>
    <message>
        <source>自动登录超时，请手动登录</source>
        <translation>Automatic sign-in timed out, please sign in manually</translation>
    </message>
    <message>
        <source>自动登录未能保存：下次启动时需要重新登录</source>
        <translation>Automatic sign-in could not be saved: you will have to sign in again at the next start</translation>
    </message>
    <message>
        <source>系统密钥库已锁定：自动登录等待其解锁</source>
        <translation>The system keyring is locked: automatic sign-in waits until it is unlocked</translation>
    </message>
    <message>
        <source>系统密钥库不可用：自动登录等待其恢复</source>
        <translation>The system keyring is unavailable: automatic sign-in waits for it</translation>
    </message>
    <message>
        <source>系统密钥库不可用：自动登录的凭据暂存于仅本用户可读的设置文件中</source>
        <translation>The system keyring is unavailable: the automatic sign-in credential is kept in the settings file, readable only by you, meanwhile</translation>
    </message>
</context>
<context>
    <name>PersonalCenterController</name>
    <message>
        <source>昵称不能为空</source>
        <translation>The nickname must not be empty</translation>
    </message>
    <message>
        <source>昵称长度超过限制,最长为%1</source>
        <translation>The nickname is too long: at most %1 bytes</translation>
    </message>
    <message>
        <source>修改用户信息成功</source>
        <translation>User information changed</translation>
    </message>
    <message>
        <source>修改用户信息失败</source>
        <translation>Failed to change the user information</translation>
    </message>
    <message>
        <source>邮箱格式错误，请重新输入</source>
        <translation>Wrong e-mail address format, please enter it again</translation>
    </message>
    <message>
        <source>手机号码格式错误，请重新输入</source>
        <translation>Wrong mobile number format, please enter it again</translation>
    </message>
    <message>
        <source>账号格式错误，请重新输入</source>
        <translation>Wrong account format, please enter it again</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>timeout</source>
        <translation>timeout</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>network error</translation>
    </message>
    <message>
        <source>service already closed</source>
        <translation>service already closed</translation>
    </message>
    <message>
        <source>type cast error</source>
        <translation>type cast error</translation>
    </message>
    <message>
        <source>message permission denied</source>
        <translation>message permission denied</translation>
    </message>
    <message>
        <source>消息解析失败</source>
        <translation>The message could not be parsed</translation>
    </message>
    <message>
        <source>匹配错误</source>
        <translation>The reply does not match the request</translation>
    </message>
    <message>
        <source>操作超时</source>
        <translation>Operation timed out</translation>
    </message>
    <message>
        <source>服务器连接中</source>
        <translation>Connecting to the server</translation>
    </message>
    <message>
        <source>连接已经关闭，无法发送消息</source>
        <translation>The connection is closed; the message cannot be sent</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
</context>
<context>
    <name>RegisterAndFindBackPasswordController</name>
    <message>
        <source>申请验证码</source>
        <translation>Get code</translation>
    </message>
    <message>
        <source>注册账号</source>
        <translation>Register an account</translation>
    </message>
    <message>
        <source>找回密码</source>
        <translation>Recover password</translation>
    </message>
    <message>
        <source>账号不能为空</source>
        <translation>The account must not be empty</translation>
    </message>
    <message>
        <source>邮箱地址格式不正确</source>
        <translation>The e-mail address format is incorrect</translation>
    </message>
    <message>
        <source>手机号码长度有误（只支持中国大陆手机号码）</source>
        <translation>Wrong mobile number length (mainland China numbers only)</translation>
    </message>
    <message>
        <source>手机号码格式不正确</source>
        <translation>The mobile number format is incorrect</translation>
    </message>
    <message>
        <source>服务器连接中</source>
        <translation>Connecting to the server</translation>
    </message>
    <message>
        <source>账号格式错误,必须为手机号码（仅支持中国大陆）或邮箱</source>
        <translation>Wrong account format: enter a mobile number (mainland China only) or an e-mail address</translation>
    </message>
    <message>
        <source>密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间</source>
        <translation>The password must contain digits, upper-case and lower-case letters and be 8 to 16 characters long</translation>
    </message>
    <message>
        <source>验证码格式错误</source>
        <translation>Wrong verification code format</translation>
    </message>
    <message>
        <source>服务器响应超时,请稍后重试</source>
        <translation>The server did not respond in time, please try again later</translation>
    </message>
</context>
<context>
    <name>SignInStatusWindow</name>
    <message>
        <source>已登录</source>
        <translation>Signed in</translation>
    </message>
    <message>
        <source>正在登录…</source>
        <translation>Signing in…</translation>
    </message>
    <message>
        <source>未登录</source>
        <translation>Not signed in</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>TeamController</name>
    <message>
        <source>团队名称不能为空</source>
        <translation>The team name must not be empty</translation>
    </message>
    <message>
        <source>团队名称长度不符合，应为%1-%2字节（一个汉字计3字节）</source>
        <translation>The team name must be %1 to %2 bytes long (a Chinese character counts as 3)</translation>
    </message>
    <message>
        <source>账号格式错误，请重新输入</source>
        <translation>Wrong account format, please enter it again</translation>
    </message>
    <message>
        <source>成员移除成功</source>
        <translation>Member removed</translation>
    </message>
    <message>
        <source>成员移除失败</source>
        <translation>Failed to remove the member</translation>
    </message>
</context>
<context>
    <name>TimeUtils</name>
    <message>
        <source>%1年%2月%3日</source>
        <translation>%1/%2/%3</translation>
    </message>
    <message>
        <source>%1月%2日   %3:%4</source>
        <translation>%2/%1   %3:%4</translation>
    </message>
    <message>
        <source>%1 : %2</source>
        <translation>%1 : %2</translation>
    </message>
</context>
<context>
    <name>UpdateManager</name>
    <message>
        <source>忽略此版本未能保存：设置文件无法写入</source>
        <translation>Ignoring this version could not be saved: the settings file cannot be written</translation>
    </message>
</context>
</TS>
