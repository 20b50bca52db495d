#include "model/metadata_reader.h"

#include "model/bounded_file_stream.h"
#include "model/id3v2_check.h"
#include "model/mp3_quick_reader.h"
#include "model/mp4_check.h"

#include <QFile>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What reading one file's metadata may cost, in bytes read: a count, never a time, so that a file
// gives the same track on every machine. No real file needs a fraction of it: tags are read from
// the ends of a file and its headers, and the audio is never scanned past its first frames.
constexpr qint64 readingBytes = 40 * 1024 * 1024;
// Longer texts are no name anybody reads; the rest is cut off.
constexpr qsizetype maxTextLength = Id3v2Check::maxTextFrameBytes;

// Ends with the scope, on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString toQString(const TagLib::String &text)
{
    return QString::fromStdString(text.to8Bit(true)).left(maxTextLength);
}

QByteArray toQByteArray(const TagLib::ByteVector &bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QByteArray firstPicture(TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return {};
    const auto &frames = tag->frameList("APIC"); // ID3v2.2 PIC frames arrive converted to APIC
    for (auto *frame : frames) {
        if (auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
            return toQByteArray(picture->picture());
    }
    return {};
}

QByteArray firstPicture(TagLib::APE::Tag *tag)
{
    if (!tag)
        return {};
    // APE items are kept by key, not in file order: the front cover comes first, then any other.
    const auto &items = tag->itemListMap();
    auto fromItem = [](const TagLib::APE::Item &item) -> QByteArray {
        if (item.type() != TagLib::APE::Item::Binary)
            return {};
        // A binary cover item is a file name, a NUL, then the picture.
        const TagLib::ByteVector value = item.binaryData();
        const int nul = value.find('\0');
        return nul < 0 ? QByteArray() : toQByteArray(value.mid(uint(nul) + 1));
    };
    if (auto front = items.find("COVER ART (FRONT)"); front != items.end())
        return fromItem(front->second);
    for (const auto &[key, item] : items) {
        if (key.upper().startsWith("COVER ART"))
            return fromItem(item);
    }
    return {};
}

QByteArray firstPicture(const TagLib::List<TagLib::FLAC::Picture *> &pictures)
{
    return pictures.isEmpty() ? QByteArray() : toQByteArray(pictures.front()->data());
}

QByteArray firstPicture(TagLib::File *file)
{
    using namespace TagLib;
    if (auto *mpeg = dynamic_cast<MPEG::File *>(file)) {
        QByteArray bytes = firstPicture(mpeg->ID3v2Tag());
        return bytes.isEmpty() ? firstPicture(mpeg->APETag()) : bytes;
    }
    if (auto *flac = dynamic_cast<FLAC::File *>(file)) {
        if (!flac->pictureList().isEmpty())
            return firstPicture(flac->pictureList());
        if (flac->hasXiphComment() && !flac->xiphComment()->pictureList().isEmpty())
            return firstPicture(flac->xiphComment()->pictureList());
        return firstPicture(flac->ID3v2Tag());
    }
    if (auto *mp4 = dynamic_cast<MP4::File *>(file)) {
        MP4::Tag *tag = mp4->tag();
        if (!tag || !tag->contains("covr"))
            return {};
        const MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
        return covers.isEmpty() ? QByteArray() : toQByteArray(covers.front().data());
    }
    if (auto *asf = dynamic_cast<ASF::File *>(file)) {
        ASF::Tag *tag = asf->tag();
        if (!tag || !tag->contains("WM/Picture"))
            return {};
        const ASF::AttributeList pictures = tag->attribute("WM/Picture");
        return pictures.isEmpty() ? QByteArray() : toQByteArray(pictures.front().toPicture().picture());
    }
    if (auto *wav = dynamic_cast<RIFF::WAV::File *>(file))
        return wav->hasID3v2Tag() ? firstPicture(wav->ID3v2Tag()) : QByteArray();
    if (auto *aiff = dynamic_cast<RIFF::AIFF::File *>(file))
        return aiff->hasID3v2Tag() ? firstPicture(aiff->tag()) : QByteArray();
    if (auto *ape = dynamic_cast<APE::File *>(file))
        return firstPicture(ape->APETag());
    if (auto *wavpack = dynamic_cast<WavPack::File *>(file))
        return firstPicture(wavpack->APETag());
    if (auto *mpc = dynamic_cast<MPC::File *>(file))
        return firstPicture(mpc->APETag());
    if (auto *tta = dynamic_cast<TrueAudio::File *>(file))
        return firstPicture(tta->ID3v2Tag());
    // Ogg Vorbis, Opus, Speex and Ogg FLAC all keep their pictures in the Xiph comment.
    if (auto *xiph = dynamic_cast<Ogg::XiphComment *>(file->tag()))
        return firstPicture(xiph->pictureList());
    return {};
}

// The first value a tag's property map lists under each of the three keys the playlist shows.
struct FirstValues
{
    std::optional<TagLib::String> title;
    std::optional<TagLib::String> artist;
    std::optional<TagLib::String> album;
};

// The library's own tables from frames to property keys, which it keeps for its frame classes.
struct FrameKeys : TagLib::ID3v2::Frame
{
    using Frame::frameIDToKey;
    using Frame::txxxToKey;
};

// What ID3v2::Tag::properties() would list first under TITLE, ARTIST and ALBUM, taken from the
// frames that give those keys (text frames by their identifier, user text frames by their
// description), in the tag's order, without turning every frame of the tag into properties: the
// map of a tag with a cover, comments and a dozen text frames costs more than the rest of the
// reading. A key whose frames list no value is absent, as it is from the map's front.
FirstValues firstValues(const TagLib::ID3v2::Tag &tag)
{
    using namespace TagLib::ID3v2;
    FirstValues first;
    auto slotFor = [&first](const TagLib::String &key) -> std::optional<TagLib::String> * {
        if (key == "TITLE")
            return &first.title;
        if (key == "ARTIST")
            return &first.artist;
        if (key == "ALBUM")
            return &first.album;
        return nullptr;
    };
    for (const Frame *frame : tag.frameList()) {
        if (first.title && first.artist && first.album)
            break;
        const TagLib::ByteVector id = frame->frameID();
        // A user text frame's fields are its description, then its values.
        if (const auto *user = dynamic_cast<const UserTextIdentificationFrame *>(frame)) {
            std::optional<TagLib::String> *slot = slotFor(FrameKeys::txxxToKey(user->description()));
            const TagLib::StringList fields = user->fieldList();
            if (slot && !*slot && fields.size() > 1)
                *slot = *std::next(fields.begin());
            continue;
        }
        // Involvement lists give keys of their own (ARRANGER, PERFORMER:…), never these three.
        if (id.isEmpty() || id[0] != 'T' || id == "TIPL" || id == "TMCL")
            continue;
        const auto *text = dynamic_cast<const TextIdentificationFrame *>(frame);
        if (!text)
            continue; // a frame the library could not read gives no property
        std::optional<TagLib::String> *slot = slotFor(FrameKeys::frameIDToKey(id));
        if (slot && !*slot && !text->fieldList().isEmpty())
            *slot = text->fieldList().front();
    }
    return first;
}

FirstValues firstValues(const TagLib::PropertyMap &properties)
{
    FirstValues first;
    auto firstOf = [&properties](const char *key) -> std::optional<TagLib::String> {
        const auto it = properties.find(key);
        if (it == properties.end() || it->second.isEmpty())
            return std::nullopt;
        return it->second.front();
    };
    first.title = firstOf("TITLE");
    first.artist = firstOf("ARTIST");
    first.album = firstOf("ALBUM");
    return first;
}

// What the file's property map lists first under the three keys. An MP3's map is that of its
// first tag that is not empty: its ID3v2 tag, when that has a text, is read frame by frame.
FirstValues firstValues(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        if (const TagLib::ID3v2::Tag *id3v2 = mpeg->ID3v2Tag(); id3v2 && !id3v2->isEmpty())
            return firstValues(*id3v2);
    }
    return firstValues(file->properties());
}

// The first value under a key, the way a tag reader that knows several values per key shows one;
// otherwise whatever the format's plain accessor gives (ID3v1 behind ID3v2, say). The fallback is
// only asked for when the key has no value: it builds its text anew.
template<typename Fallback>
std::optional<QString> firstValue(const std::optional<TagLib::String> &value, Fallback fallback)
{
    if (value)
        return toQString(*value);
    const TagLib::String text = fallback();
    if (!text.isEmpty())
        return toQString(text);
    return std::nullopt;
}

// Reads `path` within the bounds above: everything when `picturesOnly` is false, else only the
// first picture (no length, no texts). The common MP3 is read without the library unless
// `libraryOnly`.
FileMetadata readBounded(const QString &path, bool picturesOnly, bool libraryOnly = false)
{
    FileMetadata metadata;
    const QByteArray encodedPath = QFile::encodeName(path);
    // Without blocking: a FIFO opened for reading would wait for a writer forever. Only regular
    // files are read; a device never ends.
    FileDescriptor fd(::open(encodedPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return metadata;

    // Every look at the file below, and the library's reading, go through one cache of what was
    // read last: a few system calls per file, however many small reads.
    FileReads reads(fd.get(), status.st_size);

    // A tag out of bounds at the front stands in as what can be kept of it (its texts without the
    // frames over their bounds, without its pictures when those make it too big); one of which
    // nothing can be kept is left out, so the audio behind it still gives the length.
    QByteArray front;
    qint64 start = 0;
    if (!BoundedFileStream::tagWithinBounds(reads, 0)) {
        const qint64 fileSize = status.st_size;
        std::optional<QByteArray> kept = Id3v2Check::keptPart([&](qint64 offset, qint64 length) {
            return reads.readAt(offset, qMin(length, fileSize - offset));
        });
        if (kept) {
            front = std::move(*kept);
            start = *Id3v2Check::completeSize(reads.readAt(0, Id3v2Check::headerSize));
        }
    }
    if (front.isEmpty()) {
        const std::optional<qint64> audioStart = BoundedFileStream::startPastRefusedTags(reads);
        if (!audioStart)
            return metadata;
        start = *audioStart;
    }

    // The library reads a file as MP4 by its name or by the atom that opens it.
    static const QStringList mp4Suffixes = {
        QStringLiteral("m4a"), QStringLiteral("m4r"), QStringLiteral("m4b"), QStringLiteral("m4p"),
        QStringLiteral("mp4"), QStringLiteral("3g2"), QStringLiteral("m4v")};
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView suffix = dot > slash ? QStringView(path).mid(dot + 1) : QStringView();
    const bool mp4 =
        std::any_of(mp4Suffixes.cbegin(), mp4Suffixes.cend(),
                    [&](const QString &known) { return suffix.compare(known, Qt::CaseInsensitive) == 0; }) ||
        reads.readAt(start + 4, 4) == "ftyp";
    if (mp4 && !Mp4Check::withinBounds(fd.get(), start, status.st_size))
        return metadata;
    // The library picks MPEG by this name alone; the quick reader only reads a file from its start.
    if (!libraryOnly && front.isEmpty() && start == 0 &&
        suffix.compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0) {
        if (std::optional<FileMetadata> quick = Mp3QuickReader::read(reads, picturesOnly))
            return std::move(*quick);
    }

    BoundedFileStream stream(reads, encodedPath, front, start, readingBytes);
    TagLib::FileRef ref(&stream, !picturesOnly, TagLib::AudioProperties::Average);
    if (ref.isNull() || stream.exhausted())
        return metadata;

    if (picturesOnly) {
        metadata.firstPicture = firstPicture(ref.file());
        return stream.exhausted() ? FileMetadata() : metadata;
    }
    if (const auto *properties = ref.audioProperties()) {
        const double seconds = properties->lengthInMilliseconds() / 1000.0;
        // A damaged header can give a negative length (minus 24 days for one APE file): that is an
        // unknown length, not one that empties the playlist's total.
        metadata.durationSeconds = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    }
    if (const TagLib::Tag *tag = ref.tag()) {
        const FirstValues first = firstValues(ref.file());
        metadata.title = firstValue(first.title, [tag] { return tag->title(); });
        metadata.artist = firstValue(first.artist, [tag] { return tag->artist(); });
        metadata.album = firstValue(first.album, [tag] { return tag->album(); });
    }
    metadata.firstPicture = firstPicture(ref.file());
    // Whatever came after the budget ran out is the start of a read the library gave up on.
    if (stream.exhausted())
        return FileMetadata();
    return metadata;
}

} // namespace

FileMetadata readFileMetadata(const QString &path)
{
    return readBounded(path, false);
}

FileMetadata readFileMetadataWithLibrary(const QString &path)
{
    return readBounded(path, false, true);
}

QByteArray readFirstPicture(const QString &path)
{
    return readBounded(path, true).firstPicture;
}
