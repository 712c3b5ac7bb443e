#pragma once

#include <vector>

// The bytes of one register command or answer, with a time-out (ms) that travels with them.
class CmdBuf {
public:
    using const_iterator = std::vector<unsigned char>::const_iterator;

    CmdBuf();
    explicit CmdBuf(int n);
    CmdBuf(const void* src, int n);
    CmdBuf(const std::vector<unsigned char>& v);
    CmdBuf(const CmdBuf& other);
    CmdBuf& operator=(const CmdBuf& other);
    // Answers travel up through several layers by value: they are handed on, not copied.
    CmdBuf(CmdBuf&& other) noexcept;
    CmdBuf& operator=(CmdBuf&& other) noexcept;

    const_iterator begin() const { return m_bytes.begin(); }
    const_iterator end() const { return m_bytes.end(); }
    int size() const { return static_cast<int>(m_bytes.size()); }
    bool is_empty() const { return m_bytes.empty(); }
    // Null when there are no bytes.
    const unsigned char* const_data() const;
    unsigned char* data();

    // Outside the bytes: logged, and a reference to a scratch byte of this buffer comes back.
    unsigned char& operator[](int i);
    const unsigned char& operator[](int i) const;

    int timeout() const { return m_timeout; }

    CmdBuf right(int n) const;
    CmdBuf mid(int pos, int n) const;
    CmdBuf operator+(const CmdBuf& other) const;

    void clear();
    void swap(CmdBuf& other);
    void push_back(unsigned char b);
    // Room for n bytes in all, so that building a frame byte by byte does not reallocate; negative does nothing.
    void reserve(int n);
    void resize(int n, unsigned char fill = 0);
    void append(const unsigned char* p, unsigned int n);
    void insert(int pos, const unsigned char* p, unsigned int n);
    void insert(int pos, unsigned char b);
    void remove(int pos, int n);
    CmdBuf& operator+=(const CmdBuf& other);
    CmdBuf& append(const CmdBuf& other);

    void set_timeout(int ms) { m_timeout = ms; }
    void add_timeout(int ms);

private:
    bool inRange(int i) const;

    std::vector<unsigned char> m_bytes;
    int m_timeout;
    mutable unsigned char m_scratch;
};
