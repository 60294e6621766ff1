pragma Singleton
import QtQuick 2.15

// Button captions. Their source keys are English words, which the Chinese
// catalogue turns into Chinese (context "Dialogs"). Without a catalogue the
// key itself shows.
QtObject {
    readonly property string confirm: qsTr("confirm")
    readonly property string save: qsTr("save")
    readonly property string yes: qsTr("yes")
    readonly property string no: qsTr("no")
    readonly property string cancel: qsTr("cancel")
    readonly property string add: qsTr("add")
    readonly property string invite: qsTr("invite")
    readonly property string create: qsTr("create")
    readonly property string unbind: qsTr("unbind")
    readonly property string bind: qsTr("bind")
    readonly property string next: qsTr("next")
    readonly property string prev: qsTr("prev")
    readonly property string ok: qsTr("ok")
}
