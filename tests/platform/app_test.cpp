/*
 * Tests the application object's message boxes. While a ScriptedApp exists, each box is recorded
 * in its asked list and answered from answers in order. Without one, boxes answer as if closed.
 */
#include <gtest/gtest.h>

#include "platform/app_scripted.h"
#include "platform/sysutils.h"

// A period is added only after a last character coded above '.' (0x2E), such as a letter or '7'
// (0x37). A blank (0x20) or '!' (0x21) is left as it is, and an empty message stays empty.
TEST(Application, StandardErrorBoxAddsPeriodOnlyAfterCharactersAboveIt) {
  ScriptedApp ui;
  Application->Title = "Vintrel Backup Wizard";
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Disk not ready", "Disk not ready."},
      {"Ends with period.", "Ends with period."},
      {"Ends with blank ", "Ends with blank "},
      {"Ends with digit 7", "Ends with digit 7."},
      {"Ends with bang!", "Ends with bang!"},
      {"", ""},
  };
  // Each message goes to the scripted UI with the application title as caption.
  for (const auto& c : cases) Application->ShowException(Exception(c.message));
  ASSERT_EQ(ui.asked.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ui.asked[i].text, cases[i].shown);
    EXPECT_EQ(ui.asked[i].caption, "Vintrel Backup Wizard");
    EXPECT_EQ(ui.asked[i].flags, MB_OK | MB_ICONERROR);
  }
}

TEST(Application, WithoutUserInterfaceBoxesAnswerAsClosed) {
  EXPECT_EQ(Application->MessageBox("x", "y", MB_OK), IDOK);
  // A box that has no answer meaning OK gives IDCANCEL, as a closed box would.
  EXPECT_EQ(Application->MessageBox("x", "y", MB_YESNO | MB_ICONQUESTION), IDCANCEL);
  EXPECT_EQ(MessageDlg("x", mtInformation, Buttons({mbOK, mbAbort}), 0), mrNone);
}

TEST(Application, ScriptedAnswersAreGivenInOrder) {
  ScriptedApp ui;
  ui.answers = {mrAbort, mrOk};
  EXPECT_EQ(MessageDlg("first", mtInformation, Buttons({mbOK, mbAbort}), 0), mrAbort);
  EXPECT_EQ(MessageDlg("second", mtInformation, Buttons({mbOK, mbAbort}), 0), mrOk);
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_TRUE(ui.asked[0].isDialog);
  EXPECT_EQ(ui.asked[1].buttons, Buttons({mbOK, mbAbort}));
  // The scripted UI counts ProcessMessages calls instead of pumping events.
  Application->ProcessMessages();
  EXPECT_EQ(ui.processMessagesCalls, 1);
}
