// COutputBuffer: a stream buffer that writes through an output file, so a writer of streams (the
// domain) writes as every output is written.
#pragma once

#include "platform/outputfile.h"

#include <atomic>
#include <streambuf>
#include <vector>

namespace toravel::view {

// Once a write fails, every later one does. With pCancel, a write fails once it is set: a writer
// that stops at a failed stream stops.
class COutputBuffer : public std::streambuf {
public:
    explicit COutputBuffer(platform::COutputFile& file, const std::atomic<bool>* pCancel = nullptr);
    bool Failed() const { return m_bFailed; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain();

    platform::COutputFile& m_File;
    std::vector<char> m_Buffer;
    const std::atomic<bool>* m_pCancel;
    bool m_bFailed = false;
};

} // namespace toravel::view
