// Writing a file so that readers see either its old content or the whole new
// content, never a part: the bytes go to a temporary file in the same folder,
// which is flushed to disk and renamed over the target on Commit.  A writer
// destroyed without Commit (an error, a full disk) removes its temporary file
// and leaves the target as it was.
#pragma once

#include <string>
#include <string_view>

namespace vantor {

class AtomicFileWriter {
public:
    // Creates the temporary file next to target.  Raises EInOutError with the
    // reason when the folder does not take a new file.
    explicit AtomicFileWriter(std::string target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Raises EInOutError when the bytes cannot be written.
    void Write(std::string_view bytes);
    // Flushes, closes and renames the temporary file over the target; raises
    // EInOutError on failure (the target is then unchanged).
    void Commit();
    const std::string& Target() const { return target_; }

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

} // namespace vantor
