#pragma once

// Fixtures for the stand-in tests: app bundles on disk, an ISO 9660 image
// with Rock Ridge holding one, zips made by `zip`, and zips written byte by
// byte with whatever entry names and modes a test wants.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zovra::testing {

// Puts the stand-ins first on PATH for the whole test program.
void useStandins();

// An app bundle: Contents/Info.plist naming the executable,
// Contents/MacOS/<executable> (0755, the given script),
// Contents/Resources/readme.txt (0640) and the relative link
// Contents/Current -> MacOS/<executable>.
void makeBundle(const std::string& bundle, const std::string& executable,
                const std::string& script = "#!/bin/sh\nexit 0\n");
// Checks that a copied bundle kept contents, modes and the link.
void expectBundle(const std::string& bundle, const std::string& executable);

// xorriso -as mkisofs -R: the tree below sourceDir becomes the image's root.
void makeIsoImage(const std::string& sourceDir, const std::string& image);

// `zip -qry archive .` run inside sourceDir.
void makeZip(const std::string& sourceDir, const std::string& archive);

struct RawZipEntry {
  std::string name;
  std::string data;     // a link's target for a symbolic link
  mode_t mode = 0100644;
};
// A stored (uncompressed) zip written from the entries as given.
void writeRawZip(const std::string& archive, const std::vector<RawZipEntry>& entries);

// Runs a program with arguments, fails the test when it does not succeed.
void runOrFail(const std::string& program, const std::vector<std::string>& args);

mode_t modeOf(const std::string& path);  // lstat's permission bits

}  // namespace zovra::testing
