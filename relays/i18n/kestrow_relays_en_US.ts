<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>CloudDeviceMavlinkRemoverConfiguration</name>
    <message>
        <source>设备数据通道不可用</source>
        <translation>The device's data channel is not available</translation>
    </message>
</context>
<context>
    <name>CloudDeviceVideoRemoverConfiguration</name>
    <message>
        <source>设备数据通道不可用</source>
        <translation>The device's data channel is not available</translation>
    </message>
</context>
<context>
    <name>LinkConfiguration</name>
    <message>
        <source>转发项保存的设置缺少 %1，请编辑后再开启</source>
        <translation>The stored relay settings lack %1: edit the relay before starting it</translation>
    </message>
    <message>
        <source>转发项保存的端口“%1”不是1到65535之间的端口，请编辑后再开启</source>
        <translation>The stored port "%1" is not a port from 1 to 65535: edit the relay before starting it</translation>
    </message>
</context>
<context>
    <name>LinkRemoverManager</name>
    <message>
        <source>ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Remover configuration already exists</source>
        <translation>Remover configuration already exists</translation>
    </message>
    <message>
        <source>Invalid configuration arguments</source>
        <translation>Invalid configuration arguments</translation>
    </message>
    <message>
        <source>转发项未能保存：转发配置文件无法写入</source>
        <translation>The relay could not be saved: the relay settings file cannot be written</translation>
    </message>
    <message>
        <source>转发项未能删除：转发配置文件无法写入</source>
        <translation>The relay could not be removed: the relay settings file cannot be written</translation>
    </message>
    <message>
        <source>转发配置未能保存：转发配置文件无法写入</source>
        <translation>The relays could not be saved: the relay settings file cannot be written</translation>
    </message>
    <message>
        <source>转发项未能保存：转发配置文件是只读的</source>
        <translation>The relay could not be saved: the relay settings file is read-only</translation>
    </message>
    <message>
        <source>转发项未能删除：转发配置文件是只读的</source>
        <translation>The relay could not be removed: the relay settings file is read-only</translation>
    </message>
    <message>
        <source>转发配置未能保存：转发配置文件是只读的</source>
        <translation>The relays could not be saved: the relay settings file is read-only</translation>
    </message>
</context>
<context>
    <name>MavlinkConnectionInformation</name>
    <message>
        <source>控制者</source>
        <translation>Controller</translation>
    </message>
    <message>
        <source>观察者</source>
        <translation>Observer</translation>
    </message>
</context>
<context>
    <name>MavlinkRemoverConfiguration</name>
    <message>
        <source>设备不在线，请检查设备再试!</source>
        <translation>The device is not online, please check the device and try again!</translation>
    </message>
</context>
<context>
    <name>RTMPClient</name>
    <message>
        <source>无法连接RTMP服务器</source>
        <translation>Unable to connect to RTMP server</translation>
    </message>
</context>
<context>
    <name>RTSPServerConfiguration</name>
    <message>
        <source>failed to open clipboard</source>
        <translation>Could not open clipboard</translation>
    </message>
    <message>
        <source>rtsp url has been copied to clipboard</source>
        <translation>rtsp url has been copied to clipboard</translation>
    </message>
    <message>
        <source>The RTSP listen address "%1" is not an IP address</source>
        <translation>The RTSP listen address "%1" is not an IP address</translation>
    </message>
</context>
<context>
    <name>RelaySecretSync</name>
    <message>
        <source>转发项的密码未能保存：系统密钥库无法读取</source>
        <translation>The relay password could not be saved: the system keyring cannot be read</translation>
    </message>
    <message>
        <source>转发项的密码未能保存：系统密钥库拒绝了请求</source>
        <translation>The relay password could not be saved: the system keyring refused it</translation>
    </message>
    <message>
        <source>系统密钥库没有响应：转发项的密码暂存于仅本用户可读的转发配置文件中</source>
        <translation>The system keyring does not answer: relay passwords are kept meanwhile in the relay settings file, readable by you only</translation>
    </message>
</context>
<context>
    <name>RemoverConfiguration</name>
    <message>
        <source>无法创建远程无法连接</source>
        <translation>could not create remote connection</translation>
    </message>
    <message>
        <source>远程配置参数不存在.</source>
        <translation>The remote configuration parameter does not exist.</translation>
    </message>
    <message>
        <source>连接到远程服务器失败</source>
        <translation>Failed to connect to server</translation>
    </message>
</context>
<context>
    <name>RemoverInformation</name>
    <message>
        <source>关闭</source>
        <translation>close</translation>
    </message>
</context>
<context>
    <name>RemoverManager</name>
    <message>
        <source>ip地址格式错误</source>
        <translation>Ip address format error</translation>
    </message>
    <message>
        <source>ip格式输入有误, 忽略本次操作</source>
        <translation>Incorrect ip format input, ignore this operation</translation>
    </message>
    <message>
        <source>传输已经存在，请重新输入</source>
        <translation>The transfer already exists</translation>
    </message>
    <message>
        <source>存在ip和端口相同的转发实例，忽略本次操作</source>
        <translation>There are forwarding instances with the same IP and port, ignore this operation</translation>
    </message>
    <message>
        <source>端口取值范围不在[0, 65535]区间内， 忽略本次操作</source>
        <translation>The value range of the port is not in the range [0, 65535], and this operation is ignored.</translation>
    </message>
    <message>
        <source>端口设置有误， 忽略本次操作</source>
        <translation>Incorrect port settings, ignore this operation</translation>
    </message>
</context>
<context>
    <name>TcpLinkConfiguration</name>
    <message>
        <source>tcp url has been copied to clipboard</source>
        <translation>TCP url has been copied to clipboard</translation>
    </message>
    <message>
        <source>failed to open clipboard</source>
        <translation>Could not open clipboard</translation>
    </message>
    <message>
        <source>The TCP listen address "%1" is not an IP address</source>
        <translation>The TCP listen address "%1" is not an IP address</translation>
    </message>
</context>
<context>
    <name>UdpLinkConfiguration</name>
    <message>
        <source>The UDP peer "%1" is not an IP address</source>
        <translation>The UDP peer "%1" is not an IP address</translation>
    </message>
</context>
<context>
    <name>VideoRemoverConfiguration</name>
    <message>
        <source>设备不在线，请检查设备再试!</source>
        <translation>The device is not online, please check the device and try again!</translation>
    </message>
</context>
</TS>
