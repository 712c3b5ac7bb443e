/*
 * Checks CmdBuf, a byte buffer that carries a timeout, by copying its bytes into a plain vector
 * and comparing the vector and the timeout with expected values. Copying, swapping and appending
 * must treat the timeout as part of the value, while cutting out a piece starts again at 0. Bad
 * positions and counts are expected to leave the bytes alone or give an empty result rather than
 * raise. Indexing is tested through a fixture that swaps in a counting log sink, because a bad
 * index shows itself only as a log line.
 */
#include "foundation/cmd_buf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const CmdBuf& buf)
{
    return Bytes(buf.begin(), buf.end());
}

// Bytes and timeout go in separately, since the constructors tested here take bytes only and leave
// the timeout at 0.
CmdBuf make(Bytes bytes, int timeout = 0)
{
    CmdBuf buf(bytes);
    buf.set_timeout(timeout);
    return buf;
}

// Counts only messages holding the buffer error text, so other log output during a test does not
// disturb the expected number.
class CountingSink : public Lum::Utils::AbstractLogcatSink {
public:
    void write(int, const char*, const char* text) override
    {
        if (std::string(text).find("Ошибка работы с буфером команд") != std::string::npos)
            ++hits;
    }
    int hits = 0;
};

class CmdBufIndex : public ::testing::Test {
protected:
    // The sink replaced here is kept and put back in TearDown. Without that the logger would go on
    // holding a pointer to a member of a fixture that GoogleTest has already destroyed.
    void SetUp() override { m_previous = Lum::Utils::setLogcatSink(&sink); }
    void TearDown() override { Lum::Utils::setLogcatSink(m_previous); }
    CountingSink sink;

private:
    Lum::Utils::AbstractLogcatSink* m_previous = nullptr;
};

} // namespace

TEST(CmdBuf, ConstructorsTakeBytesAndStartWithoutTimeout)
{
    const unsigned char src[] = {1, 2, 3};
    EXPECT_EQ(bytesOf(CmdBuf(3)), Bytes({0, 0, 0}));
    EXPECT_EQ(bytesOf(CmdBuf(src, 3)), Bytes({1, 2, 3}));
    EXPECT_EQ(bytesOf(CmdBuf(Bytes{4, 5})), Bytes({4, 5}));

    // A valid source with a count of 0 must leave no storage behind: both pointers are null, so
    // callers may not count on a non-null data() for an empty buffer.
    CmdBuf none(src, 0);
    EXPECT_TRUE(none.is_empty());
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.const_data(), nullptr);
    EXPECT_EQ(none.timeout(), 0);
    EXPECT_TRUE(CmdBuf(-4).is_empty());
}

TEST(CmdBuf, CopyTakesBytesAndTimeout)
{
    CmdBuf a = make({1, 2}, 300);
    CmdBuf b(a);
    EXPECT_EQ(bytesOf(b), Bytes({1, 2}));
    EXPECT_EQ(b.timeout(), 300);

    CmdBuf c;
    c = a;
    EXPECT_EQ(bytesOf(c), Bytes({1, 2}));
    EXPECT_EQ(c.timeout(), 300);

    // Going through a reference makes this a self-assignment, which must not drop the bytes before
    // they are copied.
    CmdBuf& self = c;
    c = self;
    EXPECT_EQ(bytesOf(c), Bytes({1, 2}));
    EXPECT_EQ(c.timeout(), 300);
}

TEST(CmdBuf, ClearAndSwapIncludeTimeout)
{
    CmdBuf a = make({1, 2, 3}, 500);
    CmdBuf b = make({9}, 20);
    a.swap(b);
    EXPECT_EQ(bytesOf(a), Bytes({9}));
    EXPECT_EQ(a.timeout(), 20);
    EXPECT_EQ(bytesOf(b), Bytes({1, 2, 3}));
    EXPECT_EQ(b.timeout(), 500);

    b.swap(b);
    EXPECT_EQ(bytesOf(b), Bytes({1, 2, 3}));
    EXPECT_EQ(b.timeout(), 500);

    b.clear();
    EXPECT_TRUE(b.is_empty());
    EXPECT_EQ(b.timeout(), 0);
}

TEST(CmdBuf, AppendingAddsTimeoutsEvenWithoutBytes)
{
    // The timeout is summed even when no bytes arrive: 100 + 50 = 150, then 150 + 5 = 155. A
    // negative step is accepted as well, so -55 brings it back to 100.
    CmdBuf a = make({1, 2}, 100);
    a += make({}, 50);
    EXPECT_EQ(bytesOf(a), Bytes({1, 2}));
    EXPECT_EQ(a.timeout(), 150);

    a.append(make({3}, 5));
    EXPECT_EQ(bytesOf(a), Bytes({1, 2, 3}));
    EXPECT_EQ(a.timeout(), 155);

    a.add_timeout(-55);
    EXPECT_EQ(a.timeout(), 100);
}

TEST(CmdBuf, PlusMakesNewBufferAndLeavesOperandsAlone)
{
    const CmdBuf a = make({1, 2}, 100);
    const CmdBuf b = make({3}, 50);
    const CmdBuf sum = a + b;
    EXPECT_EQ(bytesOf(sum), Bytes({1, 2, 3}));
    EXPECT_EQ(sum.timeout(), 150);
    EXPECT_EQ(bytesOf(a), Bytes({1, 2}));
    EXPECT_EQ(a.timeout(), 100);
}

TEST(CmdBuf, AppendingItselfDoublesBytesAndTimeout)
{
    CmdBuf a = make({1, 2, 3}, 70);
    // Source and target are one object here, so the count and timeout to add must be those from
    // before the append: 3 bytes become 6 and 70 becomes 140.
    a += a;
    EXPECT_EQ(bytesOf(a), Bytes({1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(a.timeout(), 140);

    CmdBuf b = make({7, 8});
    b.append(b.const_data(), static_cast<unsigned int>(b.size()));
    EXPECT_EQ(bytesOf(b), Bytes({7, 8, 7, 8}));

    // A tail of its own bytes, while growing moves them.
    CmdBuf c = make({4, 5, 6});
    // After this call the buffer is 4 5 6 5 6. The next one starts at index 3 and copies the 5 6
    // just added. const_data() is asked for again each time, because a pointer taken before growth
    // may no longer be valid.
    c.append(c.const_data() + 1, 2);
    c.append(c.const_data() + 3, 2);
    EXPECT_EQ(bytesOf(c), Bytes({4, 5, 6, 5, 6, 5, 6}));
}

TEST(CmdBuf, RawAppendIgnoresNullOrEmptySource)
{
    const unsigned char src[] = {5, 6};
    CmdBuf a = make({1});
    a.append(nullptr, 2);
    a.append(src, 0);
    EXPECT_EQ(bytesOf(a), Bytes({1}));
    a.append(src, 2);
    a.push_back(7);
    EXPECT_EQ(bytesOf(a), Bytes({1, 5, 6, 7}));
}

TEST(CmdBuf, RightAndMidClipAndDropTimeout)
{
    const CmdBuf buf = make({1, 2, 3}, 900);
    struct Case {
        const char* what;
        CmdBuf result;
        Bytes expected;
    };
    // Counts are clipped to what is there: with three bytes, mid(1, 5) has 3 - 1 = 2 left and
    // returns {2, 3}. In the last case position plus count does not fit in an int, so the limit
    // cannot be found by simply adding them.
    const Case cases[] = {
        {"right(2)", buf.right(2), {2, 3}},
        {"right(3)", buf.right(3), {1, 2, 3}},
        {"right(5)", buf.right(5), {1, 2, 3}},
        {"right(0)", buf.right(0), {}},
        {"right(-1)", buf.right(-1), {}},
        {"mid(0, 2)", buf.mid(0, 2), {1, 2}},
        {"mid(1, 5)", buf.mid(1, 5), {2, 3}},
        {"mid(1, 2)", buf.mid(1, 2), {2, 3}},
        {"mid(3, 1)", buf.mid(3, 1), {}},
        {"mid(7, 1)", buf.mid(7, 1), {}},
        {"mid(-1, 2)", buf.mid(-1, 2), {}},
        {"mid(1, -1)", buf.mid(1, -1), {}},
        {"mid(2, INT_MAX)", buf.mid(2, 2147483647), {3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytesOf(c.result), c.expected) << c.what;
        EXPECT_EQ(c.result.timeout(), 0) << c.what;
    }
}

TEST(CmdBuf, InsertOnlyBeforeExistingBytes)
{
    const unsigned char p[] = {0xA, 0xB};
    struct Case {
        const char* what;
        Bytes start;
        int pos;
        const unsigned char* src;
        unsigned int n;
        Bytes expected;
    };
    // A position must name an existing byte, so 3 in a three-byte buffer changes nothing instead
    // of appending. The empty buffer is the exception: position 0 is accepted there.
    const Case cases[] = {
        {"front", {1, 2, 3}, 0, p, 2, {0xA, 0xB, 1, 2, 3}},
        {"middle", {1, 2, 3}, 2, p, 1, {1, 2, 0xA, 3}},
        {"last byte", {1, 2, 3}, 2, p, 2, {1, 2, 0xA, 0xB, 3}},
        {"at end", {1, 2, 3}, 3, p, 1, {1, 2, 3}},
        {"past end", {1, 2, 3}, 9, p, 1, {1, 2, 3}},
        {"negative", {1, 2, 3}, -1, p, 1, {1, 2, 3}},
        {"null source", {1, 2, 3}, 0, nullptr, 2, {1, 2, 3}},
        {"no bytes", {1, 2, 3}, 0, p, 0, {1, 2, 3}},
        {"empty buffer", {}, 0, p, 2, {0xA, 0xB}},
    };
    for (const Case& c : cases) {
        CmdBuf buf(c.start);
        buf.insert(c.pos, c.src, c.n);
        EXPECT_EQ(bytesOf(buf), c.expected) << c.what;
    }

    CmdBuf one = make({1, 2});
    one.insert(1, static_cast<unsigned char>(9));
    EXPECT_EQ(bytesOf(one), Bytes({1, 9, 2}));
}

TEST(CmdBuf, InsertFromItsOwnBytes)
{
    CmdBuf buf = make({1, 2, 3});
    // The source {2, 3} lies in the part that insertion shifts right, so its values must be those
    // from before the shift.
    buf.insert(0, buf.const_data() + 1, 2);
    EXPECT_EQ(bytesOf(buf), Bytes({2, 3, 1, 2, 3}));
}

TEST(CmdBuf, RemoveLeavesBufferWholeWhenRangePassesEnd)
{
    struct Case {
        int pos;
        int n;
        Bytes expected;
    };
    // Unlike mid, remove does not clip. From position 2 only one byte is left, so a count of 2
    // removes nothing at all. The last case again has a sum too large for an int.
    const Case cases[] = {
        {1, 1, {1, 3}},    {0, 1, {2, 3}},     {2, 1, {1, 2}},    {0, 3, {}},         {2, 2, {1, 2, 3}},
        {3, 1, {1, 2, 3}}, {-1, 1, {1, 2, 3}}, {0, 0, {1, 2, 3}}, {0, -1, {1, 2, 3}}, {1, 2147483647, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        CmdBuf buf = make({1, 2, 3});
        buf.remove(c.pos, c.n);
        EXPECT_EQ(bytesOf(buf), c.expected) << "remove(" << c.pos << ", " << c.n << ")";
    }
}

TEST(CmdBuf, ResizeDropsOrFills)
{
    CmdBuf buf = make({1, 2, 3});
    // The fill byte matters only when growing; the later shrink to 2 ignores it, and a negative
    // size is no request to empty the buffer.
    buf.resize(5, 0xEE);
    EXPECT_EQ(bytesOf(buf), Bytes({1, 2, 3, 0xEE, 0xEE}));
    buf.resize(2, 0xEE);
    EXPECT_EQ(bytesOf(buf), Bytes({1, 2}));
    buf.resize(-1, 0);
    EXPECT_EQ(bytesOf(buf), Bytes({1, 2}));
}

TEST_F(CmdBufIndex, InRangeIndexReadsAndWritesWithoutLogging)
{
    CmdBuf buf = make({1, 2, 3});
    buf[1] = 0x42;
    // The const reference selects the const operator[], so reading and writing access are both
    // covered.
    const CmdBuf& view = buf;
    EXPECT_EQ(view[1], 0x42);
    EXPECT_EQ(view[2], 3);
    EXPECT_EQ(sink.hits, 0);
}

TEST_F(CmdBufIndex, OutOfRangeIndexLogsOnceAndTouchesNoBytes)
{
    CmdBuf buf = make({1, 2, 3});
    // The write needs somewhere to land, so a bad index still yields a usable reference, only not
    // one to the buffer's bytes.
    buf[3] = 0x55;
    EXPECT_EQ(sink.hits, 1);
    buf[-1] = 0x55;
    EXPECT_EQ(sink.hits, 2);
    const CmdBuf& view = buf;
    (void)view[1000];
    EXPECT_EQ(sink.hits, 3);
    EXPECT_EQ(bytesOf(buf), Bytes({1, 2, 3}));

    CmdBuf empty;
    // Even with no storage the reference must point at a real byte. The count is 4 because hits
    // adds up over the whole test.
    const unsigned char* first = &empty[0];
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(sink.hits, 4);
}
