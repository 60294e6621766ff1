pragma Singleton
import QtQuick 2.15

// Error captions of the forms (context "Errors").
QtObject {
    readonly property string invalidArgument: qsTr("无效参数")
    readonly property string emptyArgument: qsTr("参数不能为空")
}
