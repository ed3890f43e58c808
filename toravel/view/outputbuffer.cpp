/*
 * Collects a stream's bytes in 64 KiB and hands them to the output file when the buffer is full or
 * the stream is flushed; the last bytes need a flush, as destruction writes none.
 */
#include "view/outputbuffer.h"

namespace toravel::view {

COutputBuffer::COutputBuffer(platform::COutputFile& file, const std::atomic<bool>* pCancel)
    : m_File(file), m_Buffer(1 << 16), m_pCancel(pCancel) {
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
}

COutputBuffer::int_type COutputBuffer::overflow(int_type ch) {
    if (!Drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

bool COutputBuffer::Drain() {
    const auto nLength = static_cast<std::size_t>(pptr() - pbase());
    // An empty buffer neither writes nor looks at the cancel flag; after a failure the pending
    // bytes are dropped.
    if (!m_bFailed && nLength != 0 &&
        ((m_pCancel != nullptr && m_pCancel->load()) || !m_File.Write(pbase(), nLength))) {
        m_bFailed = true;
    }
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
    return !m_bFailed;
}

} // namespace toravel::view
