pragma Singleton
import QtQuick 2.15

// Captions shared by the relay forms, cards and the connection table. The
// translation context is this file's name, "Common".
QtObject {
    readonly property string port: qsTr("端口")
    readonly property string path: qsTr("路径")
    readonly property string device: qsTr("设备")
    readonly property string ip: qsTr("IP")
    readonly property string protocol: qsTr("协议")
    readonly property string url: qsTr("url")
    readonly property string address: qsTr("地址")
    readonly property string host: qsTr("地址")
    readonly property string stream: qsTr("流名称")
    readonly property string descriptionTips: qsTr("添加备注（限22个字符）")
    readonly property string description: qsTr("备注")
    readonly property string bitrate: qsTr("码率")
    readonly property string codec: qsTr("编码")
    readonly property string sentBytes: qsTr("数据发送")
    readonly property string receivedBytes: qsTr("数据接收")
    readonly property string role: qsTr("角色")
    readonly property string controller: qsTr("控制权")
    readonly property string createdAt: qsTr("创建时间")
    readonly property string tcpConnectionManager: qsTr("TCP连接管理")
    readonly property string forceClose: qsTr("强制断开")
    readonly property string forceCloseQuestion: qsTr("你确定要断开该连接吗？")
    // "%1" is the count; the user fills it with arg().
    readonly property string numberOfConnections: qsTr("共%1项连接")
    readonly property string copyLink: qsTr("拷贝链接")
    readonly property string openAdminPanel: qsTr("打开管理面板")
}
