// An errno value as the Windows error code the file calls report for it, so a failure has the same
// number and text on every platform.
#pragma once

namespace os {
int ErrorFromErrno(int error);
}
