pragma Singleton
import QtQuick 2.15

// The palette of every document. Colours with eight hexadecimal digits are
// ARGB (alpha first).
QtObject {
    readonly property color primaryNormal: "#2EB4A1"
    readonly property color primaryLight: "#78CFBC"
    readonly property color primaryDark: "#116961"
    readonly property color primaryDisable: "#E6F5F0"
    readonly property color primaryBlue: "#1890FF"
    readonly property color primaryGreen: "#52C41A"
    readonly property color primaryYellow: "#FFCC00"
    readonly property color primaryRed: "#F5222D"
    readonly property color black: "#000000"
    readonly property color white: "#FFFFFF"
    readonly property color silver: "#cccccc"
    readonly property color gray: "#999999"
    readonly property color grayLight: "#F5F5F5"
    readonly property color grayDark: "#9E9E9E"
    readonly property color grayDim: "#707070"
    readonly property color grayD33: "#333333"
    readonly property color gray5A: "#5A5A5A"
    readonly property color transparentFull: "#00000000"
    readonly property color transparentBlack: "#CC000000"
    readonly property color transparentWhite: "#CCFFFFFF"
    readonly property color shadowColor: "#29000000"
    readonly property color scrollableShadowColor: "#30000000"
    readonly property color overlayColor: "#1A333333"
    readonly property color windowBorderColor: "#c1c1c1"

    readonly property Gradient primaryGradient: Gradient {
        GradientStop { position: 0; color: primaryLight }
        GradientStop { position: 0.9; color: primaryNormal }
    }
}
