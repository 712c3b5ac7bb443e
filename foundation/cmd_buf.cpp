/*
 * Keeps a run of bytes together with one time-out and lets callers slice, edit and join them.
 * Copying, moving and swapping carry both parts, and joining adds the time-outs through addMs,
 * while right and mid build new buffers whose time-out starts at 0. A position outside the bytes
 * raises no error for the caller: element access logs it and hands out m_scratch, and slices come
 * back empty or shortened. The scratch byte belongs to its own object and is not copied, moved or
 * swapped.
 */
#include "foundation/cmd_buf.h"

#include <cstddef>
#include <functional>
#include <utility>

#include "foundation/log.h"

namespace {

// Time-outs only ever add up; wrap like the hardware would instead of overflowing a signed int.
int addMs(int a, int b)
{
    // Unsigned addition is defined on overflow: 2147483647 + 1 comes back as -2147483648.
    return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}

} // namespace

CmdBuf::CmdBuf() : m_timeout(0), m_scratch(0)
{
}

CmdBuf::CmdBuf(int n) : m_bytes(n > 0 ? static_cast<std::size_t>(n) : 0, 0), m_timeout(0), m_scratch(0)
{
}

CmdBuf::CmdBuf(const void* src, int n) : m_timeout(0), m_scratch(0)
{
    if (src && n > 0) {
        const unsigned char* p = static_cast<const unsigned char*>(src);
        m_bytes.assign(p, p + n);
    }
}

CmdBuf::CmdBuf(const std::vector<unsigned char>& v) : m_bytes(v), m_timeout(0), m_scratch(0)
{
}

CmdBuf::CmdBuf(const CmdBuf& other) : m_bytes(other.m_bytes), m_timeout(other.m_timeout), m_scratch(0)
{
}

CmdBuf& CmdBuf::operator=(const CmdBuf& other)
{
    if (this != &other) {
        m_bytes = other.m_bytes;
        m_timeout = other.m_timeout;
    }
    return *this;
}

// Takes over the other buffer's storage, which leaves it without bytes but with its time-out value
// unchanged.
CmdBuf::CmdBuf(CmdBuf&& other) noexcept : m_bytes(std::move(other.m_bytes)), m_timeout(other.m_timeout), m_scratch(0)
{
}

CmdBuf& CmdBuf::operator=(CmdBuf&& other) noexcept
{
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        m_timeout = other.m_timeout;
    }
    return *this;
}

const unsigned char* CmdBuf::const_data() const
{
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

unsigned char* CmdBuf::data()
{
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

bool CmdBuf::inRange(int i) const
{
    return i >= 0 && static_cast<std::size_t>(i) < m_bytes.size();
}

unsigned char& CmdBuf::operator[](int i)
{
    if (inRange(i))
        return m_bytes[static_cast<std::size_t>(i)];
    // The scratch byte is zeroed on each miss, so a stray write through an earlier reference is
    // not read back here. References from two misses name the same byte.
    log()->write_log(2, L"Ошибка работы с буфером команд");
    m_scratch = 0;
    return m_scratch;
}

const unsigned char& CmdBuf::operator[](int i) const
{
    if (inRange(i))
        return m_bytes[static_cast<std::size_t>(i)];
    log()->write_log(2, L"Ошибка работы с буфером команд");
    m_scratch = 0;
    return m_scratch;
}

CmdBuf CmdBuf::right(int n) const
{
    if (n < 0)
        return CmdBuf();
    if (n >= size())
        return CmdBuf(m_bytes);
    return CmdBuf(std::vector<unsigned char>(m_bytes.end() - n, m_bytes.end()));
}

CmdBuf CmdBuf::mid(int pos, int n) const
{
    if (pos < 0 || n < 0 || pos >= size())
        return CmdBuf();
    // A count running past the end is cut to what is left: with 5 bytes, mid(3, 10) gives
    // right(2), bytes 3 and 4. The sum is taken in long long so that a huge n cannot overflow it.
    if (static_cast<long long>(pos) + n > size())
        return right(size() - pos);
    return CmdBuf(std::vector<unsigned char>(m_bytes.begin() + pos, m_bytes.begin() + pos + n));
}

CmdBuf CmdBuf::operator+(const CmdBuf& other) const
{
    CmdBuf result(*this);
    result += other;
    return result;
}

void CmdBuf::clear()
{
    m_bytes.clear();
    m_timeout = 0;
}

void CmdBuf::swap(CmdBuf& other)
{
    m_bytes.swap(other.m_bytes);
    std::swap(m_timeout, other.m_timeout);
}

void CmdBuf::push_back(unsigned char b)
{
    m_bytes.push_back(b);
}

void CmdBuf::reserve(int n)
{
    if (n > 0)
        m_bytes.reserve(static_cast<std::size_t>(n));
}

void CmdBuf::resize(int n, unsigned char fill)
{
    if (n >= 0)
        m_bytes.resize(static_cast<std::size_t>(n), fill);
}

void CmdBuf::append(const unsigned char* p, unsigned int n)
{
    if (!p || n == 0)
        return;
    // The source may be this buffer's own bytes, which growing would move away.
    const std::less<const unsigned char*> before;
    // std::less orders pointers into unrelated arrays too, where a plain < promises nothing.
    const unsigned char* own = m_bytes.data();
    if (!before(p, own) && before(p, own + m_bytes.size())) {
        const std::vector<unsigned char> bytes(p, p + n);
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return;
    }
    m_bytes.insert(m_bytes.end(), p, p + n);
}

void CmdBuf::insert(int pos, const unsigned char* p, unsigned int n)
{
    if (!p || n == 0 || pos < 0)
        return;
    // An empty buffer takes the bytes at any non-negative pos; otherwise pos must name an existing
    // byte, so adding at the end is append's job.
    if (m_bytes.empty()) {
        m_bytes.assign(p, p + n);
        return;
    }
    if (pos >= size())
        return;
    // Copied first because p may point into this buffer, whose bytes shift or move during the
    // insertion.
    std::vector<unsigned char> bytes(p, p + n);
    m_bytes.insert(m_bytes.begin() + pos, bytes.begin(), bytes.end());
}

void CmdBuf::insert(int pos, unsigned char b)
{
    insert(pos, &b, 1);
}

void CmdBuf::remove(int pos, int n)
{
    // Unlike mid, a range that runs past the end is not shortened: nothing is removed.
    if (pos < 0 || n <= 0 || static_cast<long long>(pos) + n > size())
        return;
    m_bytes.erase(m_bytes.begin() + pos, m_bytes.begin() + pos + n);
}

CmdBuf& CmdBuf::operator+=(const CmdBuf& other)
{
    const int otherTimeout = other.m_timeout;
    if (!other.m_bytes.empty()) {
        if (&other == this) {
            // Adding a buffer to itself needs a copy, as a vector's insert must not be given its
            // own iterators.
            const std::vector<unsigned char> own(m_bytes);
            m_bytes.insert(m_bytes.end(), own.begin(), own.end());
        } else {
            m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
        }
    }
    // Added even when the other buffer has no bytes, so an empty one can still lengthen the wait.
    m_timeout = addMs(m_timeout, otherTimeout);
    return *this;
}

CmdBuf& CmdBuf::append(const CmdBuf& other)
{
    return *this += other;
}

void CmdBuf::add_timeout(int ms)
{
    m_timeout = addMs(m_timeout, ms);
}
