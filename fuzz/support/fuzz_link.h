#pragma once

#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "link/protocol/verk_async_protocol.h"

namespace SornFuzz {

// A register link without a wire whose register answers every query with the fuzzer's next piece: one kind byte,
// then a length-prefixed answer. Kind bits 0-1: 0 the answer as it is (its error byte judged as the links judge it),
// 1 the link fails with -20 (no answer), 2 with -1 (no link), 3 with -3 (port refused). Past the fuzzer's bytes the
// register stays silent (-20), so every wait of the driver ends.
class FuzzLink : public Lum::Sorn::Verk::VerkAsyncProtocol {
public:
    explicit FuzzLink(FuzzInput& input) : m_input(input) {}

    CmdBuf query(const CmdBuf& command, int timeout, int flags) override;
    void setTimeout(int, int) override {}
    void restoreTimeouts() override {}
    int open() override;
    int close() override;
    bool isEnabled() const override { return m_open; }
    void init(const Settings& settings) override;

    int protocol() const override { return 1; }
    void startWaitAsync() override {}
    void stopWaitAsync() override {}
    void stopWaitAsyncIfInactive() override {}
    void startWaitAsyncIfNeeded() override {}
    void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) override;
    bool isWaitingAsync() override { return false; }
    void reconnectToDevice() override;
    void reopenPort() override;

    int queries() const { return m_queries; }

private:
    FuzzInput& m_input;
    bool m_open = false;
    int m_queries = 0;
};

} // namespace SornFuzz
