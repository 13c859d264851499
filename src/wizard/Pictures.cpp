/*
 * Draws the program's pictures in code with QPainter each time they are asked for: the splash and
 * panel pictures, the arrow and tick glyphs, the plus, cross and barred list glyphs, the restore
 * tree's image list, the animation frames and the program icon. The shared helpers Box, Diskette
 * and Cartridge and the 16-colour constants are reused across pictures, so a change to one of them
 * shows in all of them. Each public function builds a new picture and keeps no state, so they can
 * be called in any order. Only the splash picture is reduced to at most 256 colours, by a
 * median-cut pass, before it is returned.
 */
#include "wizard/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRadialGradient>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <map>

namespace {

// The 16 colours of the classic display palette, the whole of it though not every picture
// needs each; the panel picture uses these alone.
[[maybe_unused]] const QColor kBlack(0, 0, 0), kMaroon(128, 0, 0), kGreen(0, 128, 0), kOlive(128, 128, 0),
    kNavy(0, 0, 128), kPurple(128, 0, 128), kTeal(0, 128, 128), kGray(128, 128, 128),
    kSilver(192, 192, 192), kRed(255, 0, 0), kLime(0, 255, 0), kYellow(255, 255, 0),
    kBlue(0, 0, 255), kFuchsia(255, 0, 255), kAqua(0, 255, 255), kWhite(255, 255, 255);

// The fill covers r, then light lines go on the top and left edges and dark lines on the bottom
// and right, which looks raised; passing a dark light and a light dark gives the sunken screens.
// QRect's bottomRight is inclusive, so for QRect(40, 50, 120, 92) the edges lie on x 40 and 159
// and y 50 and 141, inside the fill.
void Box(QPainter& p, const QRect& r, const QColor& fill, const QColor& light, const QColor& dark) {
  p.fillRect(r, fill);
  p.setPen(light);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(dark);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

// A 3.5" diskette, w wide, with its shutter and label.
void Diskette(QPainter& p, int x, int y, int w, const QColor& body) {
  // Square, so for w = 30 the shutter is 15 by 9 at x + 7 and the label is 20 by 13 at (x + 5, y +
  // 15), with ruled lines at y + 18, 21 and 24.
  int h = w;
  Box(p, QRect(x, y, w, h), body, body.lighter(150), kBlack);
  p.fillRect(QRect(x + w / 4, y + 1, w / 2, h * 3 / 10), kSilver);
  p.fillRect(QRect(x + w / 2, y + 3, w / 8 + 1, h * 3 / 10 - 4), kGray);
  p.fillRect(QRect(x + w / 6, y + h / 2, w * 2 / 3, h / 2 - 2), kWhite);
  p.setPen(kGray);
  for (int ly = y + h / 2 + 3; ly < y + h - 4; ly += 3) p.drawLine(x + w / 6 + 2, ly, x + w * 5 / 6 - 3, ly);
}

// A tape cartridge seen from the front, w x h.
void Cartridge(QPainter& p, int x, int y, int w, int h) {
  // The label fills the upper half inside a 3-pixel margin, and a black slot lies 7 pixels above
  // the bottom; for w = 50 and h = 30 the label is 44 by 12 and the slot is 42 by 4 at y + 23.
  Box(p, QRect(x, y, w, h), kGray, kSilver, kBlack);
  p.fillRect(QRect(x + 3, y + 3, w - 6, h / 2 - 3), kWhite);
  p.setPen(kNavy);
  p.drawLine(x + 5, y + 6, x + w - 8, y + 6);
  p.drawLine(x + 5, y + 9, x + w / 2, y + 9);
  p.fillRect(QRect(x + 4, y + h - 7, w - 8, 4), kBlack);
  p.fillRect(QRect(x + w / 3, y + h - 6, w / 3, 2), kOlive);
}

// Reduces a picture to at most 256 colours by median cut: the colour space is split, box by box,
// at the median of its widest channel until there are 256 boxes; each pixel takes the mean of
// its box. No dithering, so gradients stay smooth bands instead of speckles.
QImage To256Colours(const QImage& source) {
  // RGB32 gives one QRgb per pixel, and OR-ing in 0xFF000000 makes every key opaque, so pixels of
  // the same colour count once however their alpha byte reads.
  QImage img = source.convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) ++counts[line[x] | 0xFF000000u];
  }
  // One entry per distinct colour, with its channels split out for sorting, its pixel count as a
  // weight, and the original value to map back from.
  struct Colour {
    int c[3];
    int count;
    QRgb rgb;
  };
  std::vector<Colour> colours;
  for (const auto& [rgb, n] : counts) colours.push_back({{qRed(rgb), qGreen(rgb), qBlue(rgb)}, n, rgb});
  // A half-open range [begin, end) of the colours vector; the sort below keeps each box's colours
  // together in that range.
  struct Box {
    size_t begin, end;
  };
  // Returns the largest max-minus-min over red, green and blue and sets channel to it; a tie keeps
  // the earlier channel, because the test is strict.
  auto range = [&](const Box& b, int& channel) {
    int best = -1;
    for (int ch = 0; ch < 3; ++ch) {
      int lo = 255, hi = 0;
      for (size_t i = b.begin; i < b.end; ++i) {
        lo = std::min(lo, colours[i].c[ch]);
        hi = std::max(hi, colours[i].c[ch]);
      }
      if (hi - lo > best) {
        best = hi - lo;
        channel = ch;
      }
    }
    return best;
  };
  std::vector<Box> boxes{{0, colours.size()}};
  while (boxes.size() < 256) {
    int widest = -1, channel = 0, pick = -1;
    for (size_t i = 0; i < boxes.size(); ++i) {
      int ch = 0;
      // A box of one colour cannot be split, so it counts as having no spread.
      int r = boxes[i].end - boxes[i].begin > 1 ? range(boxes[i], ch) : 0;
      if (r > widest) {
        widest = r;
        channel = ch;
        pick = static_cast<int>(i);
      }
    }
    // A spread of zero in every box means each box holds a single colour, so a picture with fewer
    // than 256 colours stops here with one box per colour.
    if (widest <= 0) break;
    Box b = boxes[static_cast<size_t>(pick)];
    // Only this box's slice is sorted, so the ranges of the other boxes keep the same colours.
    std::sort(colours.begin() + static_cast<long>(b.begin), colours.begin() + static_cast<long>(b.end),
              [channel](const Colour& x, const Colour& y) { return x.c[channel] < y.c[channel]; });
    // The cut falls where the running pixel count first reaches half the box. For counts 6, 1, 1
    // it falls after the first colour; for 1, 1, 6 the loop ends at cut 2. Both halves always keep
    // at least one colour.
    long total = 0, half = 0;
    for (size_t i = b.begin; i < b.end; ++i) total += colours[i].count;
    size_t cut = b.begin + 1;
    for (size_t i = b.begin; i < b.end - 1; ++i) {
      half += colours[i].count;
      cut = i + 1;
      if (half * 2 >= total) break;
    }
    // The lower half takes the picked box's place and the upper half is appended, so the count of
    // boxes grows by one on each pass.
    boxes[static_cast<size_t>(pick)] = {b.begin, cut};
    boxes.push_back({cut, b.end});
  }
  QList<QRgb> table;
  std::map<QRgb, int> index;
  // Each palette entry is the pixel-weighted mean of its box, rounded by adding 0.5. index sends
  // every original colour to its box's entry.
  for (const Box& b : boxes) {
    double sum[3] = {0, 0, 0};
    double n = 0;
    for (size_t i = b.begin; i < b.end; ++i) {
      for (int ch = 0; ch < 3; ++ch) sum[ch] += double(colours[i].c[ch]) * colours[i].count;
      n += colours[i].count;
      index[colours[i].rgb] = static_cast<int>(table.size());
    }
    table.push_back(qRgb(int(sum[0] / n + 0.5), int(sum[1] / n + 0.5), int(sum[2] / n + 0.5)));
  }
  QImage out(img.size(), QImage::Format_Indexed8);
  out.setColorTable(table);
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    uchar* to = out.scanLine(y);
    // Uses the same opaque key as the count, so every pixel finds its entry.
    for (int x = 0; x < img.width(); ++x) to[x] = static_cast<uchar>(index[line[x] | 0xFF000000u]);
  }
  return out;
}

QImage SplashImage() {
  // The sky runs from top to bottom, then a radial glow centred on (105, 130) fades to full
  // transparency 120 pixels out.
  QImage img(400, 247, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 247);
  sky.setColorAt(0, QColor(8, 24, 96));
  sky.setColorAt(1, QColor(0, 0, 40));
  p.fillRect(img.rect(), sky);
  // A soft glow behind the machine.
  QRadialGradient glow(105, 130, 120);
  glow.setColorAt(0, QColor(60, 100, 200, 150));
  glow.setColorAt(1, QColor(60, 100, 200, 0));
  p.fillRect(img.rect(), glow);

  // Monitor and tower.
  p.setRenderHint(QPainter::Antialiasing, false);
  Box(p, QRect(40, 50, 120, 92), QColor(210, 205, 190), kWhite, kGray);
  // The bezel swaps the edge colours of the case, so the screen looks set in.
  Box(p, QRect(50, 58, 100, 70), QColor(0, 60, 120), kGray, kWhite);
  QLinearGradient screen(50, 58, 150, 128);
  screen.setColorAt(0, QColor(40, 120, 200));
  screen.setColorAt(1, QColor(0, 40, 110));
  p.fillRect(QRect(52, 60, 96, 66), screen);
  // A progress bar on the screen.
  p.fillRect(QRect(60, 98, 80, 8), kBlack);
  // The inner bar is 52 of the frame's 78 inner pixels, about two thirds full.
  p.fillRect(QRect(61, 99, 52, 6), QColor(60, 220, 90));
  p.setPen(kWhite);
  p.drawLine(60, 72, 120, 72);
  p.drawLine(60, 78, 100, 78);
  p.drawLine(60, 84, 130, 84);
  p.fillRect(QRect(85, 142, 30, 8), QColor(180, 175, 160));
  Box(p, QRect(60, 150, 80, 8), QColor(210, 205, 190), kWhite, kGray);
  Box(p, QRect(168, 62, 30, 104), QColor(210, 205, 190), kWhite, kGray);
  p.fillRect(QRect(172, 72, 22, 4), kGray);
  p.fillRect(QRect(172, 82, 22, 4), kGray);
  p.fillRect(QRect(174, 150, 4, 3), kLime);
  // Keyboard.
  Box(p, QRect(38, 170, 124, 18), QColor(210, 205, 190), kWhite, kGray);
  p.setPen(kGray);
  for (int kx = 42; kx < 158; kx += 8) p.drawLine(kx, 173, kx, 184);
  // Media in front.
  Diskette(p, 20, 196, 30, QColor(40, 40, 48));
  Diskette(p, 46, 204, 30, QColor(20, 60, 140));
  Cartridge(p, 120, 200, 50, 30);
  Cartridge(p, 150, 190, 50, 30);

  // Name and version.
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont big("DejaVu Serif");
  big.setPixelSize(40);
  big.setBold(true);
  p.setFont(big);
  // The translucent dark copy sits 2 pixels right of and below the gold one drawn next, as a
  // shadow.
  p.setPen(QColor(0, 0, 0, 140));
  p.drawText(QRect(220, 42, 180, 50), Qt::AlignLeft | Qt::AlignVCenter, "Vintrel");
  p.setPen(QColor(255, 214, 90));
  p.drawText(QRect(218, 40, 180, 50), Qt::AlignLeft | Qt::AlignVCenter, "Vintrel");
  QFont mid("DejaVu Sans");
  mid.setPixelSize(20);
  mid.setBold(true);
  p.setFont(mid);
  p.setPen(kWhite);
  p.drawText(QRect(220, 92, 180, 26), Qt::AlignLeft | Qt::AlignVCenter, "Backup Wizard");
  p.fillRect(QRect(220, 122, 160, 2), QColor(255, 214, 90));
  QFont small("DejaVu Sans");
  small.setPixelSize(12);
  p.setFont(small);
  p.setPen(QColor(200, 215, 255));
  p.drawText(QRect(220, 130, 175, 18), Qt::AlignLeft | Qt::AlignVCenter, "Version 1.0");
  p.drawText(QRect(220, 148, 165, 36), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             "Back up, restore and verify on disks and tape");
  QFont tiny("DejaVu Sans");
  tiny.setPixelSize(10);
  p.setFont(tiny);
  p.setPen(QColor(170, 180, 220));
  p.drawText(QRect(220, 190, 110, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             QString::fromUtf8("Copyright \u00A9 2026\nVintrel Software"));
  p.end();
  // The picture is a 256-colour bitmap.
  return To256Colours(img);
}

QImage PanelImage() {
  // Left transparent, so the window behind shows round the drawing; it is returned at full colour.
  QImage img(119, 224, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  // Monitor.
  Box(p, QRect(14, 20, 90, 68), kSilver, kWhite, kGray);
  Box(p, QRect(21, 26, 76, 52), kBlack, kGray, kWhite);
  p.fillRect(QRect(23, 28, 72, 48), kTeal);
  p.fillRect(QRect(28, 60, 58, 6), kBlack);
  p.fillRect(QRect(29, 61, 36, 4), kLime);
  p.setPen(kWhite);
  p.drawLine(28, 36, 80, 36);
  p.drawLine(28, 42, 66, 42);
  p.drawLine(28, 48, 74, 48);
  p.fillRect(QRect(48, 88, 22, 6), kGray);
  Box(p, QRect(30, 94, 58, 7), kSilver, kWhite, kGray);
  // System unit below.
  Box(p, QRect(10, 106, 98, 30), kSilver, kWhite, kGray);
  p.fillRect(QRect(16, 112, 34, 4), kBlack);
  p.fillRect(QRect(16, 122, 34, 4), kBlack);
  p.fillRect(QRect(96, 126, 4, 3), kLime);
  p.fillRect(QRect(88, 126, 4, 3), kYellow);
  // A stack of diskettes.
  Diskette(p, 8, 150, 26, kTeal);
  Diskette(p, 20, 166, 26, kBlack);
  Diskette(p, 32, 182, 26, kMaroon);
  // Tape cartridges.
  Cartridge(p, 66, 150, 46, 26);
  Cartridge(p, 66, 182, 46, 26);
  p.end();
  return img;
}

// offset moves the whole drawing, so a caller can stack a shifted copy beneath. The arrows are
// filled triangles; any other glyph is drawn as a tick stroke in fill alone, without edge. The
// half-pixel points put the 1-pixel antialiased outline on pixel centres.
QPixmap Glyph(TGlyph glyph, const QColor& fill, const QColor& edge, QPoint offset) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(offset);
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  if (glyph == TGlyph::StepLeft) {
    p.drawPolygon(QPolygonF({QPointF(11.5, 2.5), QPointF(11.5, 13.5), QPointF(3.5, 8)}));
  } else if (glyph == TGlyph::StepRight) {
    p.drawPolygon(QPolygonF({QPointF(4.5, 2.5), QPointF(4.5, 13.5), QPointF(12.5, 8)}));
  } else {
    QPainterPath tick;
    tick.moveTo(2, 8.5);
    tick.lineTo(6, 12.5);
    tick.lineTo(14, 3.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(fill, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
  }
  return pm;
}

}  // namespace

// The names are compared exactly, case and all. Any other name gives a null QPixmap, and each call
// draws its picture anew.
QPixmap LoadBitmapResource(const char* name) {
  if (std::strcmp(name, "SPLASH") == 0) return QPixmap::fromImage(SplashImage());
  if (std::strcmp(name, "PANEL") == 0) return QPixmap::fromImage(PanelImage());
  return QPixmap();
}

QPixmap GlyphPicture(TGlyph glyph, bool disabled) {
  if (!disabled) {
    // The OK tick is green throughout; the arrows are navy with a black outline.
    QColor fill = glyph == TGlyph::OK ? kGreen : kNavy;
    return Glyph(glyph, fill, glyph == TGlyph::OK ? kGreen : kBlack, QPoint(0, 0));
  }
  // Disabled: a white shape one pixel down and right under a grey one, the etched look.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.drawPixmap(0, 0, Glyph(glyph, kWhite, kWhite, QPoint(1, 1)));
  p.drawPixmap(0, 0, Glyph(glyph, kGray, kGray, QPoint(0, 0)));
  p.end();
  return pm;
}

// Both modes are set, so a button using the icon greys its glyph when it is disabled.
QIcon GlyphIcon(TGlyph glyph) {
  QIcon icon;
  icon.addPixmap(GlyphPicture(glyph, false), QIcon::Normal);
  icon.addPixmap(GlyphPicture(glyph, true), QIcon::Disabled);
  return icon;
}

// The position in the list is the index the restore tree uses: 0 drive, 1 folder, 2 file, 3 empty
// box, 4 ticked box. Every picture is 16 by 17.
std::vector<QPixmap> ImageListPictures() {
  std::vector<QPixmap> list;
  auto blank = [] {
    QPixmap pm(16, 17);
    pm.fill(Qt::transparent);
    return pm;
  };
  {  // 0: a drive
    QPixmap pm = blank();
    QPainter p(&pm);
    Box(p, QRect(1, 6, 14, 7), kSilver, kWhite, kBlack);
    p.fillRect(QRect(3, 9, 7, 1), kGray);
    p.fillRect(QRect(11, 9, 2, 2), kLime);
    p.setPen(kGray);
    p.drawLine(2, 14, 14, 14);
    list.push_back(pm);
  }
  {  // 1: a folder
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setPen(kOlive);
    p.setBrush(QColor(255, 220, 90));
    p.drawPolygon(QPolygon({QPoint(1, 4), QPoint(6, 4), QPoint(7, 5), QPoint(14, 5), QPoint(14, 14),
                            QPoint(1, 14)}));
    p.setPen(QColor(255, 240, 170));
    p.drawLine(2, 6, 13, 6);
    list.push_back(pm);
  }
  {  // 2: a file
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setPen(kBlack);
    p.setBrush(kWhite);
    p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 15), QPoint(3, 15)}));
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
    p.setPen(kGray);
    for (int y = 6; y <= 12; y += 2) p.drawLine(5, y, 11, y);
    list.push_back(pm);
  }
  // Light above and left and dark below and right make the box look sunken, the other way round
  // from Box.
  for (bool ticked : {false, true}) {  // 3 and 4: check boxes
    QPixmap pm = blank();
    QPainter p(&pm);
    p.fillRect(QRect(2, 3, 12, 12), kWhite);
    p.setPen(kGray);
    p.drawLine(2, 3, 13, 3);
    p.drawLine(2, 3, 2, 14);
    p.setPen(kBlack);
    p.drawLine(3, 4, 12, 4);
    p.drawLine(3, 4, 3, 13);
    p.setPen(kSilver);
    p.drawLine(3, 14, 14, 14);
    p.drawLine(14, 3, 14, 14);
    if (ticked) {
      p.setPen(kBlack);
      // Each of the two strokes is drawn three times, one pixel lower each time, for a check 3
      // pixels thick.
      for (int i = 0; i < 3; ++i) {
        p.drawLine(5, 8 + i, 7, 10 + i);
        p.drawLine(7, 10 + i, 11, 6 + i);
      }
    }
    list.push_back(pm);
  }
  return list;
}

std::vector<QPixmap> FindFolderFrames() {
  std::vector<QPixmap> frames;
  const double pi = std::acos(-1.0);
  // Thirty 80 by 50 frames, one turn of the magnifier in all.
  for (int i = 0; i < 30; ++i) {
    // Drawn on the background of whichever window shows it.
    QImage pm(80, 50, QImage::Format_ARGB32_Premultiplied);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // An open folder with papers in it.
    p.setPen(kOlive);
    p.setBrush(QColor(255, 220, 90));
    p.drawPolygon(QPolygon({QPoint(14, 14), QPoint(28, 14), QPoint(31, 18), QPoint(60, 18), QPoint(60, 42),
                            QPoint(14, 42)}));
    p.setBrush(kWhite);
    p.setPen(kGray);
    // The paper bobs: frames 0 to 4 sit at y 11, frames 5 to 9 at y 12, and the pattern repeats
    // three times in the 30 frames.
    p.drawRect(QRect(20, 11 + (i % 10 < 5 ? 0 : 1), 30, 20));
    p.setPen(QColor(160, 160, 160));
    for (int y = 15; y < 29; y += 3) p.drawLine(23, y, 46, y);
    p.setPen(kOlive);
    p.setBrush(QColor(240, 200, 70));
    p.drawPolygon(QPolygon({QPoint(14, 26), QPoint(62, 26), QPoint(58, 42), QPoint(14, 42)}));
    // The magnifier circles over the folder once per 30 frames.
    double a = 2 * pi * i / 30.0;
    QPointF c(40 + 16 * std::cos(a), 24 + 8 * std::sin(a));
    p.setPen(QPen(QColor(90, 60, 20), 3, Qt::SolidLine, Qt::RoundCap));
    // The handle goes down first, so the lens drawn next covers its inner end.
    p.drawLine(c + QPointF(5, 5), c + QPointF(12, 12));
    p.setPen(QPen(kBlack, 2));
    p.setBrush(QColor(200, 230, 255, 150));
    p.drawEllipse(c, 7, 7);
    p.end();
    frames.push_back(QPixmap::fromImage(pm));
  }
  return frames;
}

QIcon ProgramIcon() {
  QIcon icon;
  // The same 32 by 32 drawing is scaled to each size, so the 48 copy is enlarged and the 16 copy
  // halved.
  for (int size : {16, 32, 48}) {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    Box(p, QRect(3, 3, 22, 17), kSilver, kWhite, kGray);
    p.fillRect(QRect(6, 6, 16, 11), kNavy);
    p.fillRect(QRect(8, 12, 10, 2), kLime);
    p.fillRect(QRect(11, 20, 6, 3), kGray);
    Box(p, QRect(6, 23, 16, 3), kSilver, kWhite, kGray);
    Diskette(p, 17, 15, 14, kMaroon);
    p.end();
    icon.addPixmap(QPixmap::fromImage(img.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  return icon;
}

namespace {

// Plus is two 3-pixel bars crossing at the centre, Cross is two diagonal strokes, and Barred is a
// ring with one diagonal. offset moves the drawing as in Glyph, for the etched copy.
QPixmap ListGlyph(TListGlyph glyph, const QColor& colour, QPoint offset) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(offset);
  switch (glyph) {
    case TListGlyph::Plus:
      p.fillRect(QRect(7, 3, 3, 11), colour);
      p.fillRect(QRect(3, 7, 11, 3), colour);
      break;
    case TListGlyph::Cross:
      p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::SquareCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case TListGlyph::Barred:
      p.setPen(QPen(colour, 2.2));
      p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
      p.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
      break;
  }
  p.end();
  return pm;
}

}  // namespace

QPixmap ListGlyphPicture(TListGlyph glyph, bool disabled) {
  if (!disabled) {
    // Plus is green and the other two are maroon; the disabled look is built the same way as
    // GlyphPicture's.
    const QColor colour = glyph == TListGlyph::Plus ? kGreen : kMaroon;
    return ListGlyph(glyph, colour, QPoint(0, 0));
  }
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.drawPixmap(0, 0, ListGlyph(glyph, kWhite, QPoint(1, 1)));
  p.drawPixmap(0, 0, ListGlyph(glyph, kGray, QPoint(0, 0)));
  p.end();
  return pm;
}

QIcon ListGlyphIcon(TListGlyph glyph) {
  QIcon icon;
  icon.addPixmap(ListGlyphPicture(glyph, false), QIcon::Normal);
  icon.addPixmap(ListGlyphPicture(glyph, true), QIcon::Disabled);
  return icon;
}
