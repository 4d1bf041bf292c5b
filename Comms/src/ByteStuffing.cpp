#include <Comms/ByteStuffing.h>

#include <cstring>

int ByteStuffStartCode(int type)
{
    switch (type)
    {
    case eByteStuffed:
    case eByteStuffedCrLf:
    case eByteStuffed02Lusbl:
        return 0x02;
    case eByteStuffed05Debug:
        return 0x05;
    case eByteStuffed07Sonic:
        return 0x07;
    default:
        break;
    }
    if (type >= 57 && type <= 60)
        return type - 40;
    if (type >= 61 && type <= 64)
        return type - 33;
    return -1;
}

int ByteStuffReceivedType(unsigned char code)
{
    if (code == 0x02)
        return eByteStuffed;
    if (code == 0x05)
        return eByteStuffed05Debug;
    if (code == 0x07)
        return eByteStuffed07Sonic;
    if (code >= 0x11 && code <= 0x14)
        return code + 40;
    if (code >= 0x1C && code <= 0x1F)
        return code + 33;
    return 0;
}

std::string ByteStuffFrame(int type, std::string_view data)
{
    const int code = ByteStuffStartCode(type);
    if (code < 0)
        return {};
    std::string out;
    out.reserve(data.size() * 2 + 6);
    out += static_cast<char>(kDLE);
    out += static_cast<char>(code);
    for (char c : data)
    {
        out += c;
        if (static_cast<unsigned char>(c) == kDLE)
            out += c;
    }
    out += static_cast<char>(kDLE);
    out += static_cast<char>(kETX);
    if (type == eByteStuffedCrLf)
        out += "\r\n";
    return out;
}

void CByteStuffParser::AppendOverCap(const char* data, size_t length, const Sink& sink)
{
    const size_t room = kMaxFrameBytes - m_oPartial.m_sData.size();
    m_oPartial.m_sData.append(data, room);
    CTelegram cut = std::move(m_oPartial);
    cut.m_eType = eNoType;
    cut.m_eError = kRxIncomplete;
    m_oPartial = CTelegram();
    m_bOpen = false;
    m_bDropping = true;
    ++m_nCutFrames;
    m_nCutBytes += length - room;
    sink(cut);
}

void CByteStuffParser::Parse(const char* data, size_t length, double time, const std::string& source,
                             const Sink& sink)
{
    size_t i = 0;
    while (i < length)
    {
        if (!m_bDleSeen)
        {
            // Without a DLE before it no byte but DLE changes anything: the plain run up to the
            // next DLE is data of an open frame or dropped, so it is copied at once.
            const void* found = std::memchr(data + i, kDLE, length - i);
            const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : length;
            if (m_bOpen && end - i <= kMaxFrameBytes - m_oPartial.m_sData.size()) [[likely]]
                m_oPartial.m_sData.append(data + i, end - i);
            else if (m_bOpen)
                AppendOverCap(data + i, end - i, sink);
            else if (m_bDropping)
                m_nCutBytes += end - i;
            if (!found)
                return;
            m_bDleSeen = true;
            i = end + 1;
            continue;
        }
        const auto b = static_cast<unsigned char>(data[i++]);
        const int type = ByteStuffReceivedType(b);
        if (type != 0)
        {
            if (m_bOpen)
            {
                // Cut short by a new start: handed on as it is, without a type.
                CTelegram partial = m_oPartial;
                partial.m_eType = eNoType;
                partial.m_eError = kRxIncomplete;
                sink(partial);
            }
            m_oPartial = CTelegram();
            m_oPartial.m_eError = kRxIncomplete;
            m_oPartial.m_oTimeTag.SetPortTimeStamp(source, time, 10.0);
            m_oPartial.m_oTimeTag.SetApplicationTimeStamp(time, 10.0);
            m_nType = type;
            m_bOpen = true;
            m_bDropping = false;
            m_bDleSeen = false;
        }
        else if (b == kETX)
        {
            m_bDleSeen = false;
            m_bDropping = false;
            if (m_bOpen)
            {
                CTelegram done = std::move(m_oPartial);
                done.m_eType = static_cast<ETelegramType>(m_nType);
                done.m_eError = 0;
                // Keeps the stamps of the buffer that held DLE and the start code: reply
                // timings are measured to the start of a telegram.
                m_oPartial = CTelegram();
                m_bOpen = false;
                sink(done);
            }
        }
        else
        {
            // A doubled DLE is one data DLE and ends the pending DLE; any other byte after a DLE
            // is data and leaves the DLE pending, as it always has.
            if (b == kDLE)
                m_bDleSeen = false;
            if (m_bOpen && m_oPartial.m_sData.size() < kMaxFrameBytes) [[likely]]
                m_oPartial.m_sData += static_cast<char>(b);
            else if (m_bOpen)
                AppendOverCap(reinterpret_cast<const char*>(&b), 1, sink);
            else if (m_bDropping)
                ++m_nCutBytes;
        }
    }
}
