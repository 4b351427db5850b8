// A file system for tests: the POSIX one underneath, with faults a test
// switches on. Install it with tavrin::CFileSystemOverride; faults apply from
// the next call on, also to files already open.
#pragma once

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "File.h"

class CFaultFileSystem final : public tavrin::CFileSystem {
public:
    struct CFaults {
        int refuseOpen = 0;      // error number every open fails with (0: none)
        int unreadable = 0;      // error number an open for reading reports after opening (0: none)
        uint64_t readFailsAt = kNever;   // a read that reaches this offset fails ...
        int readError = EIO;             // ... with this error number
        uint64_t writeFailsAfter = kNever;  // a write past this many bytes of a file fails ...
        int writeError = ENOSPC;            // ... with this error number, writing nothing
        size_t writeLimit = 0;   // each write call takes at most this many bytes (0: all)
        int closeError = 0;      // Close closes the file and reports this error number (0: none)
    };
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    CFaults faults;
    // What was asked of it.
    int opens = 0;
    int reads = 0;
    int writes = 0;
    int closes = 0;

    EOpen OpenForReading(const std::string& name, std::unique_ptr<tavrin::IReadableFile>& file,
                         int& error) override {
        ++opens;
        if (faults.refuseOpen != 0) {
            error = faults.refuseOpen;
            return EOpen::kRefused;
        }
        std::unique_ptr<tavrin::IReadableFile> real;
        const EOpen result = Posix().OpenForReading(name, real, error);
        if (result != EOpen::kOpened) return result;
        if (faults.unreadable != 0) {
            error = faults.unreadable;
            return EOpen::kUnreadable;
        }
        file = std::make_unique<CReadable>(*this, std::move(real));
        return EOpen::kOpened;
    }

    int OpenForWriting(const std::string& name, std::unique_ptr<tavrin::IWritableFile>& file) override {
        ++opens;
        if (faults.refuseOpen != 0) return faults.refuseOpen;
        std::unique_ptr<tavrin::IWritableFile> real;
        if (const int error = Posix().OpenForWriting(name, real); error != 0) return error;
        file = std::make_unique<CWritable>(*this, std::move(real));
        return 0;
    }

private:
    class CReadable final : public tavrin::IReadableFile {
    public:
        CReadable(CFaultFileSystem& owner, std::unique_ptr<tavrin::IReadableFile> real)
            : m_owner(owner), m_real(std::move(real)) {}
        int ReadAt(uint64_t offset, void* buffer, size_t size, size_t& count) override {
            ++m_owner.reads;
            count = 0;
            const CFaults& faults = m_owner.faults;
            if (faults.readFailsAt != kNever && offset + size > faults.readFailsAt) return faults.readError;
            return m_real->ReadAt(offset, buffer, size, count);
        }
        int Close() override {
            ++m_owner.closes;
            const int error = m_real->Close();
            return m_owner.faults.closeError != 0 ? m_owner.faults.closeError : error;
        }
        bool IsRegular() const override { return m_real->IsRegular(); }
        uint64_t GetSize() const override { return m_real->GetSize(); }

    private:
        CFaultFileSystem& m_owner;
        std::unique_ptr<tavrin::IReadableFile> m_real;
    };

    class CWritable final : public tavrin::IWritableFile {
    public:
        CWritable(CFaultFileSystem& owner, std::unique_ptr<tavrin::IWritableFile> real)
            : m_owner(owner), m_real(std::move(real)) {}
        int Write(const void* bytes, size_t size, size_t& written) override {
            ++m_owner.writes;
            written = 0;
            const CFaults& faults = m_owner.faults;
            if (faults.writeFailsAfter != kNever && m_size + size > faults.writeFailsAfter) {
                return faults.writeError;
            }
            if (faults.writeLimit != 0 && size > faults.writeLimit) size = faults.writeLimit;
            const int error = m_real->Write(bytes, size, written);
            m_size += written;
            return error;
        }
        int Close() override {
            ++m_owner.closes;
            const int error = m_real->Close();
            return m_owner.faults.closeError != 0 ? m_owner.faults.closeError : error;
        }

    private:
        CFaultFileSystem& m_owner;
        std::unique_ptr<tavrin::IWritableFile> m_real;
        uint64_t m_size = 0;  // bytes written so far
    };
};
