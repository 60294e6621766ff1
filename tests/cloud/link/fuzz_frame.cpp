// Fuzz target: the frame parser must refuse any input without reading past it.
#include "VELKLinkMessageBase.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    VELKLinkMessageBase message(frame);
    if (message.isValid()) {
        // A valid frame always has room for header and trailer.
        if (message.body.size() + VELKLinkMessageBase::MinimumFrameSize != int(size)) {
            __builtin_trap();
        }
    }
    (void)message.errString();
    return 0;
}
