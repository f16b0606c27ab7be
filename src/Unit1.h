// The main window: its form description, the ten parameter fields, the TCP client and the flags,
// and the handlers of its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/http/response_head.h"
#include "net/tcp_client.h"
#include "rtl/streams.h"
#include "toolkit/toolkit.h"

// The head of a range answer, as the engine parses it for both programs.
using engine::TResponseHead;

class TForm1 : public TForm {
public:
    TForm1();

    // The ten parameter fields, in their fixed order.
    TEdit* edConnect;
    TEdit* edPort;
    TEdit* edHost;
    TEdit* edFile;
    TEdit* edLoc;
    TEdit* edFrom;
    TEdit* edThrough;
    TEdit* edQLen;
    TEdit* edRStart;
    TEdit* edRLen;
    std::vector<TEdit*> ParameterFields() const;

    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TLabel* Label5;
    TLabel* Label6;
    TLabel* Label7;
    TLabel* Label8;
    TLabel* Label9;
    TGroupBox* gbHost;
    TMemo* mLog;
    TButton* btGo;
    TButton* btStop;
    TButton* btRepair;
    TProgressBar* pgs;
    TIdTCPClient cl;

    // Fetches Len bytes of the server's file from Start into Dest over a fresh connection.
    // The response head, when given, receives what the server sent before the body.
    void FetchRange(TMemoryStream& Dest, int32_t Start, int32_t Len, TResponseHead* Head = nullptr);
    // The same fetch, with the body's bytes handed to Take as they arrive instead of being held.
    using TBytesEvent = std::function<void(const uint8_t* Data, size_t Count)>;
    void FetchRange(const TBytesEvent& Take, int32_t Start, int32_t Len, TResponseHead* Head = nullptr);

    void btGoClick(TObject* Sender);
    void btStopClick(TObject* Sender);
    void btRepairClick(TObject* Sender);
    void clWork(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCount);
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);

    int32_t StopFlag() const { return stopFlag; }
    int32_t RepairFlag() const { return repairFlag; }

    static constexpr int32_t MaxProbeLength = 131072;

private:
    // The request's steps up to the body, which readBody then reads, over a connection that is
    // closed afterwards however the fetch ends.
    void FetchRangeWith(int32_t Start, int32_t Len, TResponseHead* Head,
                        const std::function<void()>& readBody);

    int32_t stopFlag = 0;
    int32_t repairFlag = 0;
};

extern TForm1* Form1;

// The form description of Form1.
const TFormDesc& Form1Desc();
const std::vector<TComponentDesc>& Form1Components();
