// Names that Win32's path rules read as another name or as a device: a
// plain path loses the trailing dots and spaces of its names ("x.docm."
// opens "x.docm", "d.\x.docm" lies in "d"), and a last name that is a
// device's name opens the device, whatever its extension ("aux.docm",
// "nul.docx"). Under Wine a folder holds each of them as it is, beside the
// file those rules would make of it. Each row names such a file and that
// neighbour; the tests put other bytes in each, with Unix calls (Winelib
// code is Unix code too), and the file at the exact name must be the one
// read and the only one changed. The engine DLL's test runs the rows with
// a threat at the name through ProcessFile, and through the Wine build's
// file layer; the handle test through the Windows build's (exact_layer.h);
// the program's tests through its walk and fix.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sifter::testing::exactnames {

struct Row {
  const char* what;
  std::string name;       // in the test's folder, "\"-separated
  std::string neighbour;  // the file a plain path of the name opens; "" where it opens a device
};

inline std::vector<Row> Rows() {
  return {
      {"a name ending in a dot", "x.docm.", "x.docm"},
      {"a name ending in a space", "x.docm ", "x.docm"},
      {"a name ending in dots and spaces", "x.docm . .", "x.docm"},
      {"in a folder whose name ends in a dot", "d.\\x.docm", "d\\x.docm"},
      {"AUX with an extension", "aux.docm", ""},
      {"NUL with an extension", "nul.docx", ""},
      {"CON with an extension", "con.rtf", ""},
      {"COM1 with an extension", "COM1.xls", ""},
      {"a device's name alone", "CON", ""},
  };
}

// Names a Unix folder may hold that no drive path spells (NtCreateFile
// refuses wildcards, quotes, "<>|" and control characters in them): Wine
// lists them, and reaches them in its Unix namespace alone ("\\?\unix\...",
// UnixNamespace), where the program names them.
inline std::vector<Row> UnixOnlyRows() {
  return {
      {"a question mark", "问?.docm", ""},
      {"a line break", "一行\nbreak.docm", ""},
      {"quotes, '<', '>', '|' and '*'", "引\"号<尖>|竖*.doc", ""},
  };
}

// A Unix folder ("/"-separated, ending in "/") in Wine's Unix namespace,
// ending in "\\".
inline std::string UnixNamespace(std::string unixDir) {
  std::replace(unixDir.begin(), unixDir.end(), '/', '\\');
  return "\\\\?\\unix" + unixDir;
}

inline std::string UnixName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The bytes at a Unix path, or "(missing)".
inline std::string UnixBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "(missing)";
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// Puts bytes at a Unix path, the folders on the way made.
inline bool PutUnix(const std::string& path, const std::string& bytes) {
  for (size_t sep = path.find('/', 1); sep != std::string::npos; sep = path.find('/', sep + 1))
    (void)::mkdir(path.substr(0, sep).c_str(), 0755);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  return ::close(fd) == 0 && ok;
}

// The names in a Unix folder that start with a prefix.
inline std::vector<std::string> UnixNamesWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d))
    if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sifter::testing::exactnames
