#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/abstract_sorn_driver.h"
#include "foundation/cmd_buf.h"
#include "foundation/settings.h"
#include "foundation/value.h"
#include "link/tunnel/abstract_sorn_channel_driver.h"

class AbstractSornPort;

namespace Lum {
namespace Sorn {
namespace Verk {

class VerkProtocol;
class VerkSornPort;
class VerkSornPinPadPort;
class VerkSornModemPort;
class VerkSornWiFiPort;

// The register command layer. Owns its protocol and the three tunnelled ports, sends every register command through
// query() with its recovery from the register's errors, and serves the ports' channel operations (channels: 0 pin
// pad, 1 modem, 2 Wi-Fi).
class VerkDrv : public AbstractSornDriver, public AbstractSornChannelDriver {
public:
    // Takes the protocol over, makes the tunnelled ports and hands them to it. The tables are the model row's.
    VerkDrv(Model model, int flags, const Tables* tables, VerkProtocol* protocol);
    // A driver without a model row (model 0, no flags, no tables).
    explicit VerkDrv(VerkProtocol* protocol);
    ~VerkDrv() override;
    VerkDrv(const VerkDrv&) = delete;
    VerkDrv& operator=(const VerkDrv&) = delete;

    // The channel modes as the protocol keeps them: 0 off, 1 polled, 2 asynchronous.
    virtual int modemMode() const;
    virtual int pinPadMode() const;
    int wiFiMode() const;
    // Refused by every register driver; the facade does not call it.
    virtual int getOFDExchangeStatus(Properties& p);
    // The discount command and the discount of the register's table (number 1 to 16).
    virtual int discount(int flags, int charge, long long value, DestinationType destination, DiscountType type,
                         Properties& p);
    virtual int discountByType(int flags, long long value, int number, DestinationType destination, Properties& p);
    // One position command: [code] [flags] [price: BCD 5] [quantity: BCD 5] and, for the types that carry one and a
    // department of 0 or more, [department: BCD 1]. -1 and nothing sent for a type outside 0-10.
    int executeRegCommand(int type, int flags, long long price, long long quantity, int department);

    VerkProtocol* protocol() const { return m_protocol.get(); }
    Settings settings() const { return m_settings; }
    Model model() const { return m_model; }
    const Tables* tables() const { return m_tables; }
    bool isFZ54() const { return isFlag(0x200); }
    // The setting "UseJournal" is on and the model keeps the electronic journal (flag 0x400).
    bool usesJournal() const;
    // The Russian tables of the register code page.
    int language() const { return 0; }
    long long modePassword() const { return m_modePassword; }

    // The answer, answer code first; a time-out below 1 is the link's default. Flags 0x80 and 0x100 are the marks
    // of the recovery's own repeats.
    CmdBuf query(const CmdBuf& command, int flags, int timeout);
    // 0x91 [register] [p1] [p2]; the whole answer, data from [2].
    CmdBuf getReg(int reg, int p1, int p2);
    // The tag a 0xE8 write in blocks is sending (0: none). Only its first block carries the tag number, and a tag
    // error must name the tag whichever block failed.
    void setTagInWriting(int tag) { m_tagInWriting = tag; }

    // Mode in bits 0-3, submode in bits 4-7, the printer flag byte in bits 8-15.
    int getState();
    int doGetCurrentMode();
    // Leaves the current mode and, unless mode is 0, enters mode with the mode password.
    int doSetMode(Mode mode);
    int doContinuePrint();
    // Polls the state until the report of the type no longer prints or the time-out (ms) has passed; at the end the
    // state must be one of the expected ones (none: any state).
    int waitEOR(int type, int timeout, const std::vector<int>& expected);
    // expected -1: any state.
    int waitEOR(int type, int timeout, int expected);
    bool isReportInProgress(int type, int state) const;
    bool isSessionOpened();

    // A register's date (two-digit year: 00-89 are 2000-2089, 90-99 are 1990-1999) or time into the property
    // triples Date, Time, DateEnd and TimeEnd.
    void processEcrDateToProps(long long day, long long month, long long year, Properties& p);
    void processEcrTimeToProps(long long hour, long long minute, long long second, Properties& p);
    void processEcrDateEndToProps(long long day, long long month, long long year, Properties& p);
    void processEcrTimeEndToProps(long long hour, long long minute, long long second, Properties& p);
    // Characters per receipt line as last read from the register; 0 until then.
    int chequeLineWidth() const { return m_chequeLineWidth; }

    // Reports whose outcome is read back from the register's record of the last command.
    int doPrintZReport();
    int doPrintReportAccountingState();
    int doEKLZActivate();
    int doEKLZCloseArchive();
    int doOpenShift(const std::wstring& text, int flags);
    // The last fiscal document into the electronic journal, when the journal is switched on.
    int writeLastFiscalDocumentToJournal(Properties& p);
    // Register 0x2F: the number of the fiscal storage.
    std::wstring fiscalStorageNumber();

    // 0x6C: the receipt header the register keeps.
    int doPrintHeader();
    // One formatted line (0x87); purpose 0 receipt, 1 journal, 2 both; fonts 0 to 7, heights 0 to 2, brightness and
    // line spacing 0 to 15.
    int doPrintFormattedText(const std::wstring& text, int modeWord, bool doubleWidth, int purpose, int receiptFont,
                             int journalFont, int receiptFontHeight, int journalFontHeight, int receiptLinespacing,
                             int journalLinespacing, int receiptBrightness, int journalBrightness, bool negative,
                             bool underline, bool bold);
    // U+0009 before every character: the register prints the character after it at double width.
    std::wstring textDoubleWidth(const std::wstring& text) const;

    int enablePort(bool enable, int port) override;
    int writeToSornPort(int port, const void* data, int size, int blockType, bool wait) override;
    CmdBuf portStatus(int port, int request) override;
    void splitData(const CmdBuf& data, std::vector<CmdBuf>& blocks) override;
    bool isConnectionLost() override;

    int openModemConnection(unsigned long address, unsigned int port, int type) override;
    int closeModemConnection() override;
    int openWiFiConnection(unsigned long address, unsigned int port, int type) override;
    int closeWiFiConnection() override;
    int openExternalSerialPort() override;
    int closeExternalSerialPort() override;

    // The state the register reports for the modem (channel 1) or the Wi-Fi unit (channel 2).
    int getModemState();
    int getWiFiState();
    // One connect command: address and TCP port low byte first.
    int doModemConnect(unsigned long address, unsigned int port, int type);
    int doWiFiConnect(unsigned long address, unsigned int port, int type);
    // The modem switched off and, half a second later, on again.
    int resetModem();
    // The modem's GPRS session: 0xE4 0x01 0x03 to open; 0xE4 0x01 0x04 to close, then up to 90 s for the modem to
    // report itself initialised (a failed close command is reported once that wait is over).
    int openModemGPRSConnection();
    int closeModemGPRSConnection();

    // The operations of AbstractSornDriver, in its slot order.
#define SORN_DRIVER_OP(ret, name, params, qualifiers) ret name params qualifiers override;
#include "driver/abstract_sorn_driver.def"
#undef SORN_DRIVER_OP

private:
    class RecoveryScope;

    // The register's error of a failed command, climbing from a continued print to a re-run document.
    CmdBuf recover(const CmdBuf& command, int flags, int timeout, const std::exception_ptr& failure, int code);
    CmdBuf recoverInterruptedReport(const CmdBuf& command, int flags, int timeout);
    CmdBuf recoverFiscalDocument(const CmdBuf& command, int flags, int timeout);
    void readFiscalStorageDiagnostics();
    // Enters the mode when the register is in another, runs the action and goes back to the mode it found.
    void runInMode(Mode mode, const std::function<void()>& action);
    // Sends the command, runs the wait and judges the outcome by the register's record of the last command.
    void runCheckedReport(const CmdBuf& command, int timeout, const std::function<void()>& wait);

    // The test command of a position; gives the type the position is registered as (a return in a return receipt
    // goes as itself, elsewhere as a sale or a purchase).
    RegistrationType testRegistration(RegistrationType type, long long price, long long quantity, Properties& p);

    // The answer of a register read into the properties by the register's row; -12 for a number without one.
    void decodeRegister(int number, const CmdBuf& answer, Properties& p);
    // Register 50: the error code, then the record's pieces joined into Caption.
    void readErrorRecord(const CmdBuf& first, Properties& p);

    // The rows from the top down, width / 8 + 1 bytes each (leftmost dot in bit 7), then one 0 byte; row -1 converts
    // the whole picture, any other value the top row only. Returns the bytes per row.
    int pictureToBuff(std::vector<unsigned char>& out, Lum::Graphic::Picture& picture, int row);
    int doPrintPicture(Lum::Graphic::Picture& picture, int offset, Properties& p);
    void doPrintLine(const CmdBuf& dots, int count, int offset, bool last);
    // Model 76 keeps lines in a buffer of its own and prints them as a batch.
    void doLoadLineZolvan(const CmdBuf& dots, int after);
    void doPrintBufferZolvan(int first, int last, int alignment);
    int doPrintBarcode(const std::wstring& text, BarcodeType type, bool store, Properties& p);

    int getChannelState(int channel);
    int doConnect(int channel, int mode, unsigned long address, unsigned int port, int type);
    void sendCloseConnection(int channel);
    // Repeats the connect command until it is accepted or the connect phase is over.
    void connectWithRetries(int channel, int mode, unsigned long address, unsigned int port, int type);
    void openedChannel(VerkSornPort& port);
    void closingChannel(VerkSornPort& port);

    const Tables* m_tables;
    Model m_model;
    int m_flags;
    // Characters per receipt line; 0 until read from the register.
    int m_chequeLineWidth = 0;
    Lum::AbstractScannerEventHandler* m_scannerHandler = nullptr;
    std::unique_ptr<VerkSornPinPadPort> m_pinPadPort;
    std::unique_ptr<VerkSornModemPort> m_modemPort;
    std::unique_ptr<VerkSornWiFiPort> m_wiFiPort;
    // Declared after the ports: it is deleted first, so its thread never meets a deleted port.
    std::unique_ptr<VerkProtocol> m_protocol;
    std::wstring m_newSpeed;
    Settings m_settings;
    long long m_modePassword;
    // How many recoveries are running inside each other; bounds a register that fails the recovery's own commands.
    int m_recoveryDepth = 0;
    int m_tagInWriting = 0;
};

} // namespace Verk
} // namespace Sorn
} // namespace Lum
