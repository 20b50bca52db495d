// Draws, once at build time, the pictures the window would otherwise draw at every start, and
// writes them as a C++ file that builds them into the program (see prepared_pictures.h).
// usage: prepare_pictures OUTPUT.cpp SVG_DIR SIZES_FILE
// SIZES_FILE names, one a line, "whole NAME SIZE" or "glyph NAME SIZE": a symbol as the window
// draws it at SIZE logical pixels; each is made at 1x and 2x. Lines starting with # are comments.
#include "ui/icons/symbol_masks.h"
#include "ui/window/artwork_view.h"
#include "ui/window/tile_shadow.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// The image's bytes as an array named `name`, each line padded to a multiple of 4 bytes; returns
// the stride.
int writeArray(QTextStream &out, const QString &name, const QImage &image)
{
    const int stride = (image.width() + 3) / 4 * 4;
    out << "alignas(4) const uchar " << name << "[] = {";
    int column = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < stride; ++x) {
            if (column++ % 24 == 0)
                out << "\n   ";
            out << ' ' << (x < image.width() ? int(line[x]) : 0) << ',';
        }
    }
    out << "\n};\n";
    return stride;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: prepare_pictures OUTPUT.cpp SVG_DIR SIZES_FILE\n");
        return 2;
    }
    const QString svgDir = QString::fromLocal8Bit(argv[2]);
    QFile sizes(QString::fromLocal8Bit(argv[3]));
    if (!sizes.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "prepare_pictures: cannot read %s\n", argv[3]);
        return 1;
    }
    QString text;
    QTextStream out(&text);
    out << "// Made by prepare_pictures at build time from the symbols' SVGs and the tile's shadow.\n"
           "#include \"ui/prepared/prepared_pictures.h\"\n\nnamespace {\n\n";

    const QImage shadow = TileShadow::draw(ArtworkView::side, ArtworkView::radius);
    const int shadowStride = writeArray(out, QStringLiteral("shadow"), shadow);

    QStringList entries;
    int count = 0;
    while (!sizes.atEnd()) {
        const QString line = QString::fromUtf8(sizes.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        const int size = fields.value(2).toInt(&ok);
        if (fields.size() != 3 || !ok || size <= 0 ||
            (fields[0] != QLatin1String("whole") && fields[0] != QLatin1String("glyph"))) {
            std::fprintf(stderr, "prepare_pictures: cannot read the line \"%s\"\n", qPrintable(line));
            return 1;
        }
        const bool glyph = fields[0] == QLatin1String("glyph");
        const QString svg = svgDir + QLatin1Char('/') + fields[1] + QStringLiteral(".svg");
        for (int scale : {1, 2}) {
            const QImage mask = SymbolMasks::render(
                svg, glyph ? SymbolMasks::Kind::Glyph : SymbolMasks::Kind::Whole, size * scale);
            if (mask.isNull()) {
                std::fprintf(stderr, "prepare_pictures: cannot draw %s (is Qt's SVG image plugin there?)\n",
                             qPrintable(svg));
                return 1;
            }
            const QString name = QStringLiteral("mask%1").arg(count++);
            const int stride = writeArray(out, name, mask);
            entries.append(QStringLiteral("    {u\"%1\", %2, %3, %4, %5},")
                               .arg(fields[1])
                               .arg(glyph ? 1 : 0)
                               .arg(size * scale)
                               .arg(stride)
                               .arg(name));
        }
    }
    out << "\nstruct Mask\n{\n    const char16_t *name;\n    int kind;\n    int pixels;\n    int stride;\n"
           "    const uchar *data;\n};\n\nconst Mask masks[] = {\n"
        << entries.join(QLatin1Char('\n')) << "\n};\n\n} // namespace\n\n";
    out << "QImage PreparedPictures::symbolMask(QStringView name, SymbolMasks::Kind kind, int pixels)\n{\n"
           "    const int wanted = kind == SymbolMasks::Kind::Glyph ? 1 : 0;\n"
           "    for (const Mask &mask : masks) {\n"
           "        if (mask.pixels == pixels && mask.kind == wanted && name == QStringView(mask.name))\n"
           "            return QImage(mask.data, pixels, pixels, mask.stride, QImage::Format_Alpha8);\n"
           "    }\n    return {};\n}\n\n";
    out << "QImage PreparedPictures::tileShadow()\n{\n    return QImage(shadow, " << shadow.width() << ", "
        << shadow.height() << ", " << shadowStride << ", QImage::Format_Alpha8);\n}\n";
    out.flush();

    // Written only when it changed, so that an unchanged result rebuilds nothing.
    QFile output(QString::fromLocal8Bit(argv[1]));
    if (output.open(QIODevice::ReadOnly) && output.readAll() == text.toUtf8())
        return 0;
    output.close();
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "prepare_pictures: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
