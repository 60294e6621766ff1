import QtQuick 2.15

// A table cell document: shows what the table hands it.
Text {
    objectName: "uriCell"
    property string seen: itemData + "|" + suggestWidth + "|" + columnData.name + "|" + columnIndex + "|" + rowIndex
    text: seen
}
