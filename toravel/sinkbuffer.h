// CSinkBuffer: a stream buffer over a function that takes the bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <streambuf>
#include <vector>

namespace toravel {

// A stream buffer that hands its bytes to a sink in pieces of 64 KiB; once the sink fails, every
// later write fails too.
class CSinkBuffer : public std::streambuf {
public:
    using Sink = std::function<bool(const char* pBytes, std::size_t nLength)>;
    explicit CSinkBuffer(Sink fnSink);
    bool Failed() const { return m_bFailed; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    bool Drain();

    Sink m_fnSink;
    std::vector<char> m_Buffer;
    bool m_bFailed = false;
};

} // namespace toravel
