#pragma once
// The two cables a calculator is reached by. The values are the ones the
// configuration stores and the channel wrapper takes as its kind.

namespace qm::support {

enum ChannelKind : int { ckSerial = 0, ckUsb = 1 };

}  // namespace qm::support
