// A statement of the PostgreSQL backend: its parameters bound as texts, run
// on the session's connection, its rows read through a cursor in batches.
#pragma once

#include "Connection.h"
#include "Libpq.h"
#include "Text.h"

#include "platform/db/DbBackend.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::db::pg {

class Statement : public db::Statement {
public:
    Statement(std::shared_ptr<Connection> connection, std::shared_ptr<const Text> text);
    ~Statement() override;

    int ParamCount() const override { return text_->parameters; }
    void Bind(int index, const Variant& value) override;
    void BindBorrowed(int index, const Variant& value) override;
    void Execute() override;
    std::uint64_t ExecuteDeferred() override;
    void ExecuteAhead() override;
    void ExecuteLater() override;
    bool AwaitOutcome() override;
    bool HasRow() const override { return batch_ && row_ < rows_; }
    void Reset() override;
    bool Next() override;
    int ColumnCount() const override { return batch_ ? pq_.PQnfields(batch_.get()) : 0; }
    std::string ColumnName(int index) const override;
    Variant Column(int index) const override;
    long long RowsAffected() const override { return rowsAffected_; }
    void SetLockWait(int milliseconds) override;
    long long CountRows(const std::vector<Variant>& values) override;

private:
    void CheckIndex(int index) const;
    void TakeBatch(Result batch);
    // Sends a statement that returns no rows behind the session's
    // statement savepoint, and takes its answer.
    void SendWrite();
    void TakeWriteAnswer(Result answer);
    // Takes the answer sent ahead when it was asked with these bindings and
    // is still good outside a transaction: true when it did.
    bool TakeAhead();

    std::shared_ptr<Connection> connection_;
    const Libpq& pq_;
    std::shared_ptr<const Text> text_;
    std::vector<const char*> values_;
    std::vector<std::string> storage_;
    std::string cursor_;
    bool exhausted_ = false;
    Result batch_;
    int row_ = 0;
    int rows_ = 0;
    long long rowsAffected_ = 0;
    int lockWaitMs_ = 0;
    // The query sent ahead and the bindings it went with.
    std::uint64_t ahead_ = 0;
    std::uint64_t later_ = 0; // the outcome left for later
    std::vector<std::optional<std::string>> aheadValues_;
};

} // namespace vantor::db::pg
