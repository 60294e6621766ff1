pragma Singleton
import QtQuick 2.15

// Explanations shown by the help bubbles of the relay forms and the TCP
// connection manager (context "Descriptions").
QtObject {
    readonly property string rtspHostExplain: qsTr("RTSP的ip为连接的地址，配合端口用于客户端连接的URL使用，可为127.0.0.1(仅限本机)、0.0.0.0（本机/外部）、本机IP地址。注：若使用0.0.0.0，外部访问需要使用本机对应的ip地址访问。")
    readonly property string rtspPathExplain: qsTr("RTSP的路径部分，用于连接时URL的路径，配合IP和端口。URL连接格式：rtsp://ip:port/路径")
    readonly property string rtmpHostExplain: qsTr("地址 为RTMP服务器地址，用于连接RTMP服务器使用")
    readonly property string rtmpPathExplain: qsTr("路径 为流路径，由RTMP（或直播）服务器提供，有时也称为直播码、流名称、推流码")
    readonly property string tcpControllerExplain: qsTr("默认第一个连接项开启控制权，开启控制权后，连接项可发送命令消息。控制权只有一个，若开启其他连接项的控制权，原本连接项开启的控制权自动关闭。")
}
