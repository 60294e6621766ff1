<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="zh_CN">
<context>
    <name>CloudDeviceMavlinkRemoverConfiguration</name>
    <message>
        <source>设备数据通道不可用</source>
        <translation>设备数据通道不可用</translation>
    </message>
</context>
<context>
    <name>CloudDeviceVideoRemoverConfiguration</name>
    <message>
        <source>设备数据通道不可用</source>
        <translation>设备数据通道不可用</translation>
    </message>
</context>
<context>
    <name>LinkConfiguration</name>
    <message>
        <source>转发项保存的设置缺少 %1，请编辑后再开启</source>
        <translation>转发项保存的设置缺少 %1，请编辑后再开启</translation>
    </message>
    <message>
        <source>转发项保存的端口“%1”不是1到65535之间的端口，请编辑后再开启</source>
        <translation>转发项保存的端口“%1”不是1到65535之间的端口，请编辑后再开启</translation>
    </message>
</context>
<context>
    <name>LinkRemoverManager</name>
    <message>
        <source>ok</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Remover configuration already exists</source>
        <translation>转发项已经存在</translation>
    </message>
    <message>
        <source>Invalid configuration arguments</source>
        <translation>转发项配置参数有误</translation>
    </message>
    <message>
        <source>转发项未能保存：转发配置文件无法写入</source>
        <translation>转发项未能保存：转发配置文件无法写入</translation>
    </message>
    <message>
        <source>转发项未能删除：转发配置文件无法写入</source>
        <translation>转发项未能删除：转发配置文件无法写入</translation>
    </message>
    <message>
        <source>转发配置未能保存：转发配置文件无法写入</source>
        <translation>转发配置未能保存：转发配置文件无法写入</translation>
    </message>
    <message>
        <source>转发项未能保存：转发配置文件是只读的</source>
        <translation>转发项未能保存：转发配置文件是只读的</translation>
    </message>
    <message>
        <source>转发项未能删除：转发配置文件是只读的</source>
        <translation>转发项未能删除：转发配置文件是只读的</translation>
    </message>
    <message>
        <source>转发配置未能保存：转发配置文件是只读的</source>
        <translation>转发配置未能保存：转发配置文件是只读的</translation>
    </message>
</context>
<context>
    <name>MavlinkConnectionInformation</name>
    <message>
        <source>控制者</source>
        <translation>控制者</translation>
    </message>
    <message>
        <source>观察者</source>
        <translation>观察者</translation>
    </message>
</context>
<context>
    <name>MavlinkRemoverConfiguration</name>
    <message>
        <source>设备不在线，请检查设备再试!</source>
        <translation>设备不在线，请检查设备再试!</translation>
    </message>
</context>
<context>
    <name>RTMPClient</name>
    <message>
        <source>无法连接RTMP服务器</source>
        <translation>无法连接RTMP服务器</translation>
    </message>
</context>
<context>
    <name>RTSPServerConfiguration</name>
    <message>
        <source>failed to open clipboard</source>
        <translation>无法打开剪切板</translation>
    </message>
    <message>
        <source>rtsp url has been copied to clipboard</source>
        <translation>RTSP的播放地址已经拷贝到剪切板中</translation>
    </message>
    <message>
        <source>The RTSP listen address "%1" is not an IP address</source>
        <translation>RTSP监听地址“%1”不是IP地址</translation>
    </message>
</context>
<context>
    <name>RelaySecretSync</name>
    <message>
        <source>转发项的密码未能保存：系统密钥库无法读取</source>
        <translation>转发项的密码未能保存：系统密钥库无法读取</translation>
    </message>
    <message>
        <source>转发项的密码未能保存：系统密钥库拒绝了请求</source>
        <translation>转发项的密码未能保存：系统密钥库拒绝了请求</translation>
    </message>
    <message>
        <source>系统密钥库没有响应：转发项的密码暂存于仅本用户可读的转发配置文件中</source>
        <translation>系统密钥库没有响应：转发项的密码暂存于仅本用户可读的转发配置文件中</translation>
    </message>
</context>
<context>
    <name>RemoverConfiguration</name>
    <message>
        <source>无法创建远程无法连接</source>
        <translation>无法创建远程连接</translation>
    </message>
    <message>
        <source>远程配置参数不存在.</source>
        <translation>远程配置参数不存在.</translation>
    </message>
    <message>
        <source>连接到远程服务器失败</source>
        <translation>连接到远程服务器失败</translation>
    </message>
</context>
<context>
    <name>RemoverInformation</name>
    <message>
        <source>关闭</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>RemoverManager</name>
    <message>
        <source>ip地址格式错误</source>
        <translation>ip地址格式错误</translation>
    </message>
    <message>
        <source>ip格式输入有误, 忽略本次操作</source>
        <translation>ip格式输入有误, 忽略本次操作</translation>
    </message>
    <message>
        <source>传输已经存在，请重新输入</source>
        <translation>传输已经存在，请重新输入</translation>
    </message>
    <message>
        <source>存在ip和端口相同的转发实例，忽略本次操作</source>
        <translation>存在ip和端口相同的转发实例，忽略本次操作</translation>
    </message>
    <message>
        <source>端口取值范围不在[0, 65535]区间内， 忽略本次操作</source>
        <translation>端口取值范围不在[0, 65535]区间内， 忽略本次操作</translation>
    </message>
    <message>
        <source>端口设置有误， 忽略本次操作</source>
        <translation>端口设置有误， 忽略本次操作</translation>
    </message>
</context>
<context>
    <name>TcpLinkConfiguration</name>
    <message>
        <source>tcp url has been copied to clipboard</source>
        <translation>TCP的播放地址已经拷贝到剪切板中</translation>
    </message>
    <message>
        <source>failed to open clipboard</source>
        <translation>无法打开剪切板</translation>
    </message>
    <message>
        <source>The TCP listen address "%1" is not an IP address</source>
        <translation>TCP监听地址“%1”不是IP地址</translation>
    </message>
</context>
<context>
    <name>UdpLinkConfiguration</name>
    <message>
        <source>The UDP peer "%1" is not an IP address</source>
        <translation>UDP对端地址“%1”不是IP地址</translation>
    </message>
</context>
<context>
    <name>VideoRemoverConfiguration</name>
    <message>
        <source>设备不在线，请检查设备再试!</source>
        <translation>设备不在线，请检查设备再试!</translation>
    </message>
</context>
</TS>
