// What the units of TdmBatch share among themselves, and nobody else.
#pragma once

#include "BaseBatchSDU.h"
#include "data/QvADO.h"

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

// Ends what the batch left open on the run's database when the scope ends:
// its results, and a transaction it did not end, rolled back.  The sessions
// stay for the run's history, which is written after the batch; a session
// that cannot roll back is closed, so the history gets a fresh one.
struct BatchEndedOnExit {
    TQvADOConnection& connection;
    ~BatchEndedOnExit() {
        try {
            while (connection.DataSetCount() > 0)
                connection.DataSets(0).Close();
            if (connection.InTransaction())
                connection.Rollback();
        } catch (const std::exception&) {
            IgnoreErrors([&] { connection.SetConnected(false); });
        }
    }
};

} // namespace vantor
