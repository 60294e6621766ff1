import QtQuick 2.15

// The earlier form of a video TCP server relay: the one-page form with the
// encoder selector ("编码") of the video TCP form, whose fields and checks
// (an address and a listening port other than 0) it keeps.
TransmitFormVideoTCP {
}
