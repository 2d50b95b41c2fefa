#pragma once
// A small GIF89a writer (LZW, one global palette, binary transparency,
// looping) for the skin's animations. Qt reads GIF but does not write it.
#include <QColor>
#include <QImage>
#include <QString>
#include <vector>

bool WriteAnimatedGif(const QString& path, const std::vector<QImage>& frames, int delayCs);
