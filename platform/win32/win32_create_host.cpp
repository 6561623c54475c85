// The Windows backend's entry, in a file of its own: a test program can link
// the backend with a createHost of its own instead.
#include "platform/win32/win32_host.h"

namespace plat {

std::unique_ptr<Host> createHost() { return std::make_unique<Win32Host>(); }

}  // namespace plat
