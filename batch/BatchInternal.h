// What the units of TdmBatch share among themselves, and nobody else.
#pragma once

#include "BaseBatchSDU.h"
#include "QvADO.h"

#include <cstddef>
#include <string>

namespace vantor {

inline const char* const kCrLf = "\r\n";
inline const std::string kSeparatorLine(69, '=');

// Queue id and run id together name the log file; with the hidden temporary
// name around them the file name stays within the 255 bytes of a name.
inline constexpr std::size_t kMaxLogIdBytes = 200;

// Why an id cannot be part of a log file name, or empty text when it can.
std::string LogIdProblem(const std::string& id);

// Closes a query and empties its text when the scope ends, however it ends:
// a look-up borrows qryMain and leaves it as it found it.
struct QueryClearedOnExit {
    TQvADOQuery& query;
    ~QueryClearedOnExit() {
        query.Close();
        query.SQL().Clear();
    }
};

// Disconnects the run's database when the scope ends, however it ends.
struct DisconnectedOnExit {
    TQvADOConnection& connection;
    ~DisconnectedOnExit() {
        IgnoreErrors([&] { connection.SetConnected(false); });
    }
};

} // namespace vantor
