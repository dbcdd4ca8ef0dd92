// Pieces of the smart-card module that its tests reach as well.
#ifndef SMARTCARD_INTERNAL_H
#define SMARTCARD_INTERNAL_H

namespace pmsc {

// Fixed path of the reader device (placed under BOX_ROOT when that is set).
constexpr const char *kDevicePath = "/dev/scard";

// The reader's state request: no argument, type 'S', number 3, direction
// "none" as the box's MIPS kernel encodes it.
constexpr unsigned long kStateRequest = 0x20005303UL;

// Card states answered by the state request.
constexpr int kStateNoCard = 0;
constexpr int kStateInserted = 1;
constexpr int kStateInitialised = 3;

// Time the reader needs to produce a response after a command block.
constexpr unsigned kReadPauseMs = 600;

// Build revision reported by PMSmartCard_version.
constexpr int kRevision = 4991;

// Closes what the module holds open and puts every piece of module state
// back to its start value, so each test starts from a freshly loaded module.
void reset_module_state();

} // namespace pmsc

#endif
