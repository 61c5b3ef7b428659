// The entries of the download library libVAZaruDuve.so, as the file
// auto-update calls them (plugins/VAZaruDuve implements them).  Texts are
// NUL-terminated UTF-8; message buffers hold 256 bytes and come back
// NUL-terminated.
//
//   uint8_t CompareFileToDown(const char* stamp, const char* fileName)
//       1 when the local file must be replaced: it is missing, or its
//       modification time is more than 2 seconds before the stamp (zip
//       archives keep times to 2 seconds); 0 when it is current;
//       kBadStamp when the stamp is not a stamp.  The stamp is the published
//       file's modification time in UTC, "YYYYMMDDHHNNSS" (14 digits; a
//       longer text's further digits, milliseconds, are not compared).
//   uint8_t VAZaruDuveFileEx(int32_t zero, const char* empty, const char* ulmo,
//                            const char* sixty, const char* remote, const char* local,
//                            int32_t* unused1, char* message, int32_t* unused2,
//                            uint8_t flag)
//       copies the archive remote (a file in a local or mounted publish
//       folder) to local, through a temporary name in local's folder; 1 on
//       success, else 0 and the reason in message.
//   uint8_t UnZipFilesOrDir(const char* zip, const char* destination,
//                           char* message, int32_t* unused)
//       unpacks the archive into destination; every file goes to a temporary
//       name beside its target and is renamed over it, with the archive's
//       modification time.  Entries that would leave the destination
//       (absolute names, ".." parts, symbolic links), archives that would
//       write more than 512 MB or inflate one entry more than 1000 times,
//       and damaged archives are refused (0 and the reason); a refused
//       archive writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

inline constexpr std::uint8_t kBadStamp = 2;
inline constexpr std::size_t kMessageSize = 256;

using CompareFileToDownEntry = std::uint8_t (*)(const char* stamp, const char* fileName);
using VAZaruDuveFileExEntry = std::uint8_t (*)(std::int32_t zero, const char* empty,
                                               const char* ulmo, const char* sixty,
                                               const char* remote, const char* local,
                                               std::int32_t* unused1, char* message,
                                               std::int32_t* unused2, std::uint8_t flag);
using UnZipFilesOrDirEntry = std::uint8_t (*)(const char* zip, const char* destination,
                                              char* message, std::int32_t* unused);

} // namespace vantor
