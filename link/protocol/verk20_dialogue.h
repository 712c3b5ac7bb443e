#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "foundation/cmd_buf.h"
#include "link/ports/abstract_io_device.h"
#include "link/protocol/secret_frame_dump.h"
#include "link/protocol/verk20_protocol.h"

namespace Lum {
namespace Sorn {
namespace Verk {

// The link's half of one 2.x dialogue: the command's ENQ and frame, the register's ENQ that announces its answer, the
// copies of the answer frame and the ACK of the one that came whole. Its states carry the numbers of the dialogue's
// table of states; every read goes through one of the budget's reads, named by the rule it follows. Of the link it
// spends only the budget and the secret owed that it is handed; the rest it reaches through the link's ports.
class Verk20Dialogue {
public:
    // frame: the command's frame, hidden: what the ports' dumps must not show of it; both empty and commandCode 0 in a
    // call that only receives. delivery is cleared once the register may have the command: a copy of its frame went
    // out whole and the register did not refuse it. answerLeft: the register may still announce an answer no call took
    // off the line; the dialogue sets it for the next call.
    Verk20Dialogue(Verk20Protocol& link, Verk20Protocol::Budget& budget, Verk20Protocol::OwedSecret& owed,
                   const std::vector<unsigned char>& frame, const WireSpans& hidden, int commandCode, int secretFrom,
                   int timeout, int flags, int& delivery, std::atomic<bool>& answerLeft);
    Verk20Dialogue(const Verk20Dialogue&) = delete;
    Verk20Dialogue& operator=(const Verk20Dialogue&) = delete;

    // Goes through the states to the end. True with an answer to route; false after a command that wants none, or
    // in a call that only receives when nothing came. What ends the dialogue without an answer is raised.
    bool run();
    const CmdBuf& answer() const { return m_answer; }
    // Where the answer's secret part starts, a secret owed to an earlier call included.
    int answerSecretFrom() const;

private:
    enum State {
        Enq = 0,            // send ENQ, read the reply within T1
        EnqAgain = 1,       // the ENQ unanswered or NAKed: again, up to five times
        Frame = 2,          // send the frame, read the reply within T3: ACK, or ENQ once an earlier copy may be taken
                            // (at once when the last call left an answer untaken)
        FrameAgain = 3,     // the frame not acknowledged: again, up to ten copies in all
        Eot = 4,            // the frame acknowledged: send EOT
        AwaitEnq = 5,       // the register has the command: its ENQ within the answer time-out
        AwaitEnqAgain = 6,  // a stray byte in its place: read on to the same deadline, up to 100 times
        Announced = 7,      // the register announced its answer
        AckEnq = 8,         // send ACK for its ENQ
        AwaitStx = 9,       // the answer frame's STX within T2
        AwaitStxAgain = 10, // a stray byte in its place: read again, up to 100 times
        CopyStart = 11,     // a copy of the answer frame begins
        CopyByte = 12,      // its next byte, or the copy is too long
        CheckByte = 13,     // its check byte: ACK and the register's EOT, or NAK
        EnqRepeated = 14,   // the register's ENQ again where STX belongs
        CopyLost = 15,      // a copy bad, cut short or too long: the next one, up to ten copies
        CopyRepeated = 16,  // the register sent its answer again after the ACK
        GiveUp = 17,        // send EOT, -1
        Answered = 18,      // the answer taken
        NothingCame = 19,   // a call that only receives found nothing
    };

    // The states from the ENQ of the command to the ACK of its reply; each returns the state that follows.
    State sendEnq();
    State sendFrame();
    State awaitEnq();
    State awaitStx();
    State copyByte();
    State checkByte();

    // The budget's reads. Within the budget: every read ends with the budget at the latest, and the budget spent ends
    // the dialogue.
    bool readWithinBudget(int ms);
    // A byte of an answer frame: read within the budget, it earns its line time.
    bool readFrameByte(int ms);
    // After the ACK of the answer: no longer than the budget, or the read's own wait where nothing is left of it; the
    // answer stands whatever comes.
    bool readAfterAck(int ms);

    // A byte from the port into m_byte, the waits ending once a caller that gives way is asked to.
    int readPort(int ms);
    // As readPort, with every byte hidden from the dumps while an earlier call's answer still owes its secret part.
    int readHidingOwedSecret(int ms);
    void pause(int ms);
    // False when the byte did not go out.
    bool sendControl(unsigned char control);
    // False once the connection the bytes just written went on is gone with nothing of it left to read: their reply
    // can only come on that connection, and a wait for it on a new one waits for nothing.
    bool replyMayCome();
    // !replyMayCome, as a read about to start must see it: a read on a connection the port marked gone would connect
    // anew. Asks the system only once the port's marks tell of an end.
    bool connectionMarkedGone();
    // The port's connections, where it has them.
    ::ConnectionBound* connectionBound() const;
    // The frame on the connection whose ENQ the register acknowledged, and only there; the bytes written.
    int writeFrame();
    // The copy of the frame could not go out on its connection: the register has none of it.
    State frameCutOff();
    // An answer announced in place of the frame's ACK that may be an earlier call's was received: it is logged, with
    // its secret part masked, and dropped.
    void dropAnswerThatMayBeEarlier();
    // Tells the line whether the register may still hold an answer of this call.
    void noteAnswerLeft();
    // The register has the command: it is not sent again whatever fails after this, the secret part of its answer
    // is owed to whichever call reads the answer, and the rest of the call gets what an answer has left after the
    // command's quickest way to the register, and no less than stillToCome.
    void registerHasCommand(long long stillToCome);
    [[noreturn]] void failBudget();
    void giveWayIfAsked();
    // EOT to the register, as a dialogue cut short ends.
    void endWithEot();

    Verk20Protocol& m_link;
    Verk20Protocol::Budget& m_budget;
    Verk20Protocol::OwedSecret& m_owed;
    const std::vector<unsigned char>& m_frame;
    const WireSpans& m_hidden;
    const int m_commandCode;
    const int m_secretFrom;
    // The secret part an earlier call's answer still owed when this dialogue began; -1 none.
    const int m_owedFrom;
    const int m_timeout;
    const bool m_receiveOnly;
    int& m_delivery;
    const int m_t1, m_t2, m_t3, m_t4, m_t6, m_t7;
    std::atomic<bool>& m_answerLeft;
    // The line owed an answer when this dialogue began: an ENQ in place of the frame's ACK may announce it.
    const bool m_earlierAnswerMayCome;

    int m_cycle = 0;
    int m_attempt = 0;
    // A copy of the frame went out whole and the register did not refuse it: it may have taken it.
    bool m_copyMayBeTaken = false;
    // Something went out on the line: from then on a read waits for a reply on the connection it went on.
    bool m_wrote = false;
    // Copies of the frame tried, those cut off included.
    int m_copies = 0;
    // The connection the last ENQ went out on: the frame goes on that one only.
    unsigned long m_enqConnection = 0;
    // The answer being received may be the one the line's last call left untaken.
    bool m_mayBeEarlier = false;
    std::optional<CmdBuf> m_earlierTaken;
    // An answer frame got the link's ACK, the call's or not.
    bool m_answerFrameTaken = false;
    // The register's EOT came after the last ACK of an answer frame: it is done with that answer. Without it the ACK
    // may be lost, and the register announces the answer again.
    bool m_eotAfterAck = false;
    unsigned char m_byte = 0;
    unsigned char m_check = 0;
    bool m_escape = false;
    bool m_owedEscape = false;
    CmdBuf m_answer;
    // The answer the register has the link's ACK for: nothing after it fails the call.
    std::optional<CmdBuf> m_taken;
    // The deadline of the register's ENQ: stray bytes do not move it.
    unsigned long m_answerStart = 0;
    int m_answerWait = 0;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
