/*
 * Collects characters in m_Buffer and passes them to the sink through Drain, when the buffer is
 * full or on a flush; the last partial piece needs that flush.
 */
#include "sinkbuffer.h"

namespace toravel {

CSinkBuffer::CSinkBuffer(Sink fnSink) : m_fnSink(std::move(fnSink)), m_Buffer(1 << 16) {
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
}

CSinkBuffer::int_type CSinkBuffer::overflow(int_type ch) {
    if (!Drain()) {
        return traits_type::eof();
    }
    // Drain has emptied the buffer, so ch fits at its start; eof means there is no character to
    // store.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int CSinkBuffer::sync() {
    return Drain() ? 0 : -1;
}

bool CSinkBuffer::Drain() {
    if (m_bFailed) {
        return false;
    }
    const auto nLength = static_cast<std::size_t>(pptr() - pbase());
    if (nLength > 0 && !m_fnSink(pbase(), nLength)) {
        m_bFailed = true;
        return false;
    }
    setp(m_Buffer.data(), m_Buffer.data() + m_Buffer.size());
    return true;
}

} // namespace toravel
