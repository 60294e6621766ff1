import QtQuick 2.15

// The integers 1 to 65535 without leading zeros.
RegExpValidator {
    regExp: /^[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]{1}|6553[0-5]$/
}
