#include "wizard/ViewLog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/files.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Status.h"

namespace {

// The buttons' glyphs, 18 x 18 in the sixteen colours: a red cross for Delete Log, an open door
// for Close. Qt draws the disabled look from the same picture.
QIcon DeleteGlyph() {
  QPixmap pm(18, 18);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QPen(QColor(128, 0, 0), 3, Qt::SolidLine, Qt::SquareCap));
  p.drawLine(4, 4, 13, 13);
  p.drawLine(13, 4, 4, 13);
  p.setPen(QPen(QColor(255, 0, 0), 1));
  p.drawLine(4, 4, 13, 13);
  p.drawLine(13, 4, 4, 13);
  p.end();
  return QIcon(pm);
}

QIcon CloseGlyph() {
  QPixmap pm(18, 18);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // The frame, the opening in black, the door swung out in olive with its knob.
  p.setPen(QColor(0, 0, 0));
  p.setBrush(QColor(0, 0, 0));
  p.drawRect(4, 1, 9, 15);
  p.setPen(QColor(0, 0, 0));
  p.setBrush(QColor(128, 128, 0));
  p.drawPolygon(QPolygon({QPoint(4, 1), QPoint(10, 3), QPoint(10, 17), QPoint(4, 16)}));
  p.setPen(QColor(255, 255, 0));
  p.drawPoint(8, 10);
  p.end();
  return QIcon(pm);
}

// Reads a whole file through the file layer.
std::string ReadWholeFile(const std::string& fileName) {
  HANDLE h = CreateFile(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) RaiseInOutError(static_cast<int>(GetLastError()));
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, got)) {
      DWORD error = GetLastError();
      CloseHandle(h);
      RaiseInOutError(static_cast<int>(error));
    }
    if (got == 0) break;
    text.append(buffer, got);
  }
  CloseHandle(h);
  return text;
}

}  // namespace

TViewLogForm::TViewLogForm(TStatusForm* owner) : QDialog(owner), owner_(owner) {
  setObjectName("ViewLogForm");
  setWindowTitle("View Log");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);
  // The outer size of 522 x 326 less a sizeable frame of 4 pixels a side and its caption.
  resize(522 - 8, 326 - 27);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  RichEdit = new QPlainTextEdit(this);
  RichEdit->setObjectName("RichEdit");
  RichEdit->setReadOnly(true);
  RichEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  RichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  RichEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Read-only, but the text can still be selected and copied with the keyboard.
  RichEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(38);
  layout->addWidget(RichEdit, 1);
  layout->addWidget(Panel1);

  auto* bottom = new QHBoxLayout(Panel1);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(0);
  bottom->addStretch(1);
  Panel2 = new QFrame(Panel1);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedWidth(199);
  bottom->addWidget(Panel2);

  DeleteButton = new QPushButton(DeleteGlyph(), "Delete Log", Panel2);
  DeleteButton->setObjectName("DeleteButton");
  DeleteButton->setGeometry(8, 8, 89, 25);
  DeleteButton->setIconSize(QSize(18, 18));
  CloseButton = new QPushButton(CloseGlyph(), "Close", Panel2);
  CloseButton->setObjectName("CloseButton");
  CloseButton->setGeometry(104, 8, 89, 25);
  CloseButton->setIconSize(QSize(18, 18));
  CloseButton->setDefault(true);
  setTabOrder(DeleteButton, CloseButton);
  setTabOrder(CloseButton, RichEdit);
  connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
  // Close answers with "cancel", as Esc and the close box do.
  connect(CloseButton, &QPushButton::clicked, this, [this] { reject(); });

  FormCreate();
}

void TViewLogForm::FormCreate() {
  PlaceByFrame(this, [this] {
    CentreOverOwner(this, owner_);
    KeepOnScreen(this);
  });
}

void TViewLogForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first control in the tab order has the focus, so Enter at once deletes the log.
  DeleteButton->setFocus();
}

void TViewLogForm::LoadLog(const std::string& fileName) {
  std::string text = ReadWholeFile(fileName);
  // CR LF lines; a lone CR or LF also ends a line.
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += text[i];
    }
  }
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();
  RichEdit->setPlainText(ToQ(lines));
}

void TViewLogForm::DeleteButtonClick() {
  // A deletion that fails is not reported: the status window finds the file still there.
  DeleteFile(owner_->Kestrup->LogFileName);
  DeleteButton->setEnabled(false);
}
