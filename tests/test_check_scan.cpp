// The check scan end to end through the headless toolkit, against real servers on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "Unit1.h"
#include "support/peers.h"
#include "support/scratch.h"
#include "toolkit/headless/headless.h"

namespace {

class CheckScan : public testing::Test {
protected:
    void SetUp() override {
        headless::Reset();
        form = std::make_unique<TForm1>();
        form->Create();
        form->edConnect->SetText("127.0.0.1");
        form->edHost->SetText("localhost");
        form->edFile->SetText("/files/sample.bin");
    }
    void TearDown() override { headless::Reset(); }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (int i = 0; i < form->mLog->LinesCount(); ++i) lines.push_back(form->mLog->Line(i));
        return lines;
    }

    std::unique_ptr<TForm1> form;
};

TEST_F(CheckScan, LogsOkAndErrorAgainstNginx) {
    const Peers& peers = Peers::Get();
    std::vector<uint8_t> local = Peers::Sample();
    local[300000 + 5] ^= 0xFF;
    form->edLoc->SetText(WriteScratchFile("local.bin", local));
    form->edPort->SetText(std::to_string(peers.NginxPort));
    form->edFrom->SetText("0");
    form->edThrough->SetText("100000");
    form->edQLen->SetText("64");
    form->btGo->Click();
    EXPECT_TRUE(headless::Texts("error").empty()) << headless::Texts("error").front();
    const auto log = Log();
    ASSERT_EQ(log.size(), 42u);  // 0, 100000, ..., 4100000 all end before 4194304 - 64
    EXPECT_EQ(log[0], "0 ok");
    EXPECT_EQ(log[3], "300000 error");
    EXPECT_EQ(log[41], "4100000 ok");
}

}  // namespace
