/*
 * Implements an escaped framing for a simulated wire, plus a fixed-size header codec. A frame is
 * kDle, a start code chosen from the frame type, the payload with each kDle byte doubled, then
 * kDle kEtx. CParser undoes this one byte at a time. It keeps the open frame and a pending-kDle
 * flag across Feed calls, so a frame may arrive split over several calls; Reset discards that
 * state. TypeOfStartCode is how the parser spots frame starts, and CHeader packs its fields into
 * kHeaderSize bytes and unpacks them.
 */
#include <TestSupport/SimFraming.h>

namespace TestSupport::SimWire
{

// Several types share kStx, and unmapped types yield nullopt. Example: type 59 gives 59 - 40 = 19
// (0x13), and type 62 gives 62 - 33 = 29 (0x1D).
std::optional<uint8_t> StartCodeOf(int type)
{
    if (type == 2 || type == 17 || type == 54)
        return kStx;
    if (type == 55)
        return 0x05;
    if (type == 56)
        return 0x07;
    if (type >= 57 && type <= 60)
        return static_cast<uint8_t>(type - 40);
    if (type >= 61 && type <= 64)
        return static_cast<uint8_t>(type - 33);
    return std::nullopt;
}

// Inverse of StartCodeOf, but kStx always maps back to 2, so types 17 and 54 are not recovered; 0
// means the byte is not a start code. Example: 0x13 + 40 = 59.
int TypeOfStartCode(uint8_t code)
{
    if (code == kStx)
        return 2;
    if (code == 0x05)
        return 55;
    if (code == 0x07)
        return 56;
    if (code >= 0x11 && code <= 0x14)
        return code + 40;
    if (code >= 0x1C && code <= 0x1F)
        return code + 33;
    return 0;
}

std::string Frame(std::string_view data, int type)
{
    std::string out;
    // Worst case is every byte doubled, plus four framing bytes and two for the line ending.
    out.reserve(data.size() * 2 + 6);
    out += static_cast<char>(kDle);
    // A type without a start code is framed as if it used kStx.
    out += static_cast<char>(StartCodeOf(type).value_or(kStx));
    for (char c : data)
    {
        out += c;
        // A doubled kDle is read back as one payload byte rather than a marker. A 3-byte payload
        // holding one kDle becomes 4 bytes, so a type-17 frame is 2 + 4 + 2 + 2 = 10 bytes.
        if (static_cast<uint8_t>(c) == kDle)
            out += c;
    }
    out += static_cast<char>(kDle);
    out += static_cast<char>(kEtx);
    if (type == 17)
        out += "\r\n";
    return out;
}

// Drops any half-received frame without reporting it.
void CParser::Reset()
{
    m_dleSeen = false;
    m_open = false;
    m_partial = {};
}

// Returns the frames finished or cut short during this call; a frame still open at the end stays
// in m_partial for later calls. Bytes outside any frame go to outside when it is non-null, but
// kDle bytes and the byte completing a kDle pair never do.
std::vector<CParsedFrame> CParser::Feed(std::string_view bytes, std::string* outside)
{
    std::vector<CParsedFrame> out;
    for (char c : bytes)
    {
        const auto b = static_cast<uint8_t>(c);
        if (m_open)
            m_partial.raw += c;
        const int startType = TypeOfStartCode(b);
        if (startType != 0)
        {
            if (m_dleSeen)
            {
                if (m_open)
                {
                    // Cut short: handed on without a type; the DLE and start code belong to
                    // the new frame.
                    CParsedFrame cut = std::move(m_partial);
                    // Removes the kDle and start code just appended, since they open the next
                    // frame.
                    cut.raw.resize(cut.raw.size() >= 2 ? cut.raw.size() - 2 : 0);
                    cut.type = 0;
                    cut.complete = false;
                    out.push_back(std::move(cut));
                }
                m_partial = {};
                m_partial.type = startType;
                m_partial.raw = {static_cast<char>(kDle), c};
                m_open = true;
            }
            else if (m_open)
                m_partial.data += c;
            else if (outside)
                *outside += c;
            m_dleSeen = false;
            continue;
        }
        if (b == kEtx)
        {
            // kDle kEtx closes the frame, so a complete frame's raw ends with those two bytes.
            if (m_dleSeen && m_open)
            {
                m_partial.complete = true;
                out.push_back(std::move(m_partial));
                m_partial = {};
                m_open = false;
            }
            else if (m_open)
                m_partial.data += c;
            else if (outside && !m_dleSeen)
                *outside += c;
            m_dleSeen = false;
            continue;
        }
        if (b == kDle)
        {
            // A kDle pair is one payload byte and clears the flag, so a start code or kEtx right
            // after it counts as payload.
            if (m_dleSeen)
            {
                if (m_open)
                    m_partial.data += c;
                m_dleSeen = false;
            }
            else
                m_dleSeen = true;
            continue;
        }
        // Any other byte leaves the DLE-seen flag as it is.
        if (m_open)
            m_partial.data += c;
        else if (outside)
            *outside += c;
    }
    return out;
}

// Fields are masked to their bit widths: kind keeps 3 bits and status keeps 5, so kind 3 with
// status 4 gives (3 << 5) | 4 = 0x64. Bytes 4 to 7 hold time, most significant first.
std::string CHeader::Encode() const
{
    std::string h(kHeaderSize, '\0');
    h[0] = static_cast<char>(((kind & 7) << 5) | (status & 0x1F));
    h[1] = static_cast<char>(type);
    h[2] = static_cast<char>((high ? 0x80 : 0) | (moreHeaders ? 0x40 : 0) | (aux ? 0x20 : 0) | (port & 0x1F));
    h[3] = static_cast<char>(sequence);
    h[4] = static_cast<char>((time >> 24) & 0xFF);
    h[5] = static_cast<char>((time >> 16) & 0xFF);
    h[6] = static_cast<char>((time >> 8) & 0xFF);
    h[7] = static_cast<char>(time & 0xFF);
    return h;
}

// Returns nullopt when given fewer than kHeaderSize bytes, and ignores any bytes past the header.
// Fields are read from the same bit positions that Encode writes.
std::optional<CHeader> CHeader::Decode(std::string_view bytes)
{
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    const auto u = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    CHeader h;
    h.kind = static_cast<uint8_t>(u(0) >> 5);
    h.status = static_cast<uint8_t>(u(0) & 0x1F);
    h.type = u(1);
    h.high = (u(2) & 0x80) != 0;
    h.moreHeaders = (u(2) & 0x40) != 0;
    h.aux = (u(2) & 0x20) != 0;
    h.port = static_cast<uint8_t>(u(2) & 0x1F);
    h.sequence = u(3);
    h.time = (uint32_t{u(4)} << 24) | (uint32_t{u(5)} << 16) | (uint32_t{u(6)} << 8) | uint32_t{u(7)};
    return h;
}

} // namespace TestSupport::SimWire
