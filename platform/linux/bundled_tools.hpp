#pragma once

namespace zovra::platform {

// Puts <directory of this executable>/libexec/zovra-installer first on PATH,
// so the stand-ins for the macOS tools win over anything of the same name.
// Does nothing when that directory is missing.
void preferBundledTools();

}  // namespace zovra::platform
