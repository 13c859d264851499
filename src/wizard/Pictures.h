// The program's pictures, drawn in code so the program carries no binary artwork: the splash
// picture that the splash and About windows show, the picture on the main window's coloured
// panel, the button glyphs, the five small images of the main window's image list, the
// animation shown while a set's catalogue is read, and the program's icon.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <vector>

// A bitmap of the program by its resource name: "SPLASH" (400 x 247, 256 colours), "PANEL"
// (119 x 224, 16 colours, transparent background). A null pixmap for an unknown name.
QPixmap LoadBitmapResource(const char* name);

enum class TGlyph { StepLeft, StepRight, OK };
// A button glyph, 16 x 16; the disabled look is the greyed, embossed form of the same shape.
QPixmap GlyphPicture(TGlyph glyph, bool disabled);
QIcon GlyphIcon(TGlyph glyph);

// The image list's pictures, 16 x 17 each: drive, folder, file, empty check box, ticked box.
std::vector<QPixmap> ImageListPictures();

// The find-folder animation: 30 frames of 80 x 50, a magnifier searching over a folder.
std::vector<QPixmap> FindFolderFrames();

QIcon ProgramIcon();
