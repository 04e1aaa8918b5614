#include "Tagging.h"

#include "ACS_Decoders.h"

#include <QBuffer>
#include <QImage>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace {

TagLib::String U(const std::string& s)
{
    return TagLib::String(s, TagLib::String::UTF8);
}

// The fields as TagLib's common property names; set only where they hold something.
TagLib::PropertyMap Properties(const TTrackTags& t, bool id3)
{
    TagLib::PropertyMap map;
    const auto put = [&map](const char* key, const std::string& value) {
        if (!value.empty())
            map.replace(key, TagLib::StringList(U(value)));
    };
    put("TITLE", t.Title);
    put("ARTIST", t.Artist);
    put("ALBUM", t.Album);
    put("DATE", t.Year);
    put("GENRE", t.Genre);
    put("COMMENT", t.Comment);
    put("ISRC", t.Isrc);
    if (t.Track > 0) {
        // ID3v2 keeps "3/12" in one frame; Vorbis comments have a field for each.
        if (id3 && t.TrackTotal > 0) {
            put("TRACKNUMBER", std::to_string(t.Track) + "/" + std::to_string(t.TrackTotal));
        } else {
            put("TRACKNUMBER", std::to_string(t.Track));
            if (t.TrackTotal > 0)
                put("TRACKTOTAL", std::to_string(t.TrackTotal));
        }
    }
    put("REPLAYGAIN_TRACK_GAIN", t.TrackGain);
    put("REPLAYGAIN_TRACK_PEAK", t.TrackPeak);
    put("REPLAYGAIN_ALBUM_GAIN", t.AlbumGain);
    put("REPLAYGAIN_ALBUM_PEAK", t.AlbumPeak);
    return map;
}

TagLib::ByteVector Bytes(const TCoverArt& cover)
{
    return TagLib::ByteVector(cover.Bytes.data(), static_cast<unsigned int>(cover.Bytes.size()));
}

// A FLAC picture block (the form Ogg files keep base64-encoded in METADATA_BLOCK_PICTURE).
TagLib::FLAC::Picture* FrontCover(const TCoverArt& cover)
{
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(cover.Mime);
    picture->setData(Bytes(cover));
    return picture;
}

std::string Refused(const std::string& path)
{
    return "Could not write the tags of " + path + ": the file cannot be read or written as expected.";
}

// What a tag's fields become, from what they hold now.
using TFieldsOf = std::function<TagLib::PropertyMap(const TagLib::PropertyMap& now)>;

// TagLib names the MusicBrainz fields' TXXX frames in capitals ("MUSICBRAINZ ALBUM ID"); players
// and taggers look for them as they were always written ("MusicBrainz Album Id").
void UsualTxxxNames(TagLib::ID3v2::Tag& tag)
{
    static const char* const usual[] = {"MusicBrainz Album Id", "MusicBrainz Artist Id", "MusicBrainz Album Artist Id",
                                        "MusicBrainz Release Group Id", "MusicBrainz Release Track Id",
                                        "MusicBrainz Work Id", "MusicBrainz Disc Id", "MusicBrainz Album Release Country",
                                        "MusicBrainz Album Status", "MusicBrainz Album Type", "MusicBrainz TRM Id",
                                        "Acoustid Id", "Acoustid Fingerprint", "MusicIP PUID"};
    for (TagLib::ID3v2::Frame* frame : tag.frameListMap()["TXXX"])
        if (auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame))
            for (const char* name : usual)
                if (txxx->description() == TagLib::String(name).upper())
                    txxx->setDescription(name);
}

// The one way every tag is written: path opened as family's file, its fields set to what fields
// makes of them (the fields it leaves out go), cover (when given) its only front cover, saved. An
// empty string when done, else what went wrong, for the user.
std::string SaveTag(const std::string& path, TTagFamily family, const TFieldsOf& fields, const TCoverArt* cover)
{
    // Vorbis comments in an Ogg file (Vorbis or Opus), pictures among them.
    const auto ogg = [&](auto& file) {
        if (!file.isValid() || !file.tag())
            return Refused(path);
        TagLib::Ogg::XiphComment& xiph = *file.tag();
        xiph.setProperties(fields(xiph.properties()));
        if (cover) {
            xiph.removeAllPictures();
            xiph.addPicture(FrontCover(*cover));
        }
        return file.save() ? std::string() : Refused(path);
    };
    switch (family) {
    case TTagFamily::None:
        return {};
    case TTagFamily::Id3v2: {
        TagLib::MPEG::File file(path.c_str(), false);
        if (!file.isValid())
            return Refused(path);
        TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(true);
        id3->setProperties(fields(id3->properties()));
        UsualTxxxNames(*id3);
        if (cover) {
            id3->removeFrames("APIC");
            auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
            apic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            apic->setMimeType(cover->Mime);
            apic->setPicture(Bytes(*cover));
            apic->setTextEncoding(TagLib::String::UTF8);
            id3->addFrame(apic);
        }
        // Only the ID3v2 tag is written: the ID3v1 block at the end is left byte for byte.
        if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                       TagLib::File::DoNotDuplicate))
            return Refused(path);
        return {};
    }
    case TTagFamily::FlacXiph: {
        TagLib::FLAC::File file(path.c_str(), false);
        if (!file.isValid())
            return Refused(path);
        TagLib::Ogg::XiphComment* xiph = file.xiphComment(true);
        xiph->setProperties(fields(xiph->properties()));
        if (cover) {
            file.removePictures();
            file.addPicture(FrontCover(*cover));
        }
        return file.save() ? std::string() : Refused(path);
    }
    case TTagFamily::OggVorbis: {
        TagLib::Ogg::Vorbis::File file(path.c_str(), false);
        return ogg(file);
    }
    case TTagFamily::OggOpus: {
        TagLib::Ogg::Opus::File file(path.c_str(), false);
        return ogg(file);
    }
    }
    return {};
}

}  // namespace

std::string WriteTags(const std::string& path, TTagFamily family, const TTrackTags& tags)
{
    const TagLib::PropertyMap fields = Properties(tags, family == TTagFamily::Id3v2);
    return SaveTag(path, family, [&](const TagLib::PropertyMap&) { return fields; }, tags.Cover);
}

namespace {

TCoverArt CoverOf(const TagLib::String& mime, const TagLib::ByteVector& data)
{
    TCoverArt cover;
    cover.Mime = mime.to8Bit(true);
    cover.Bytes.assign(data.data(), data.data() + data.size());
    return cover;
}

// The front cover among pictures (FLAC's blocks, an Ogg file's), else the first.
std::optional<TCoverArt> CoverAmong(const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    const TagLib::FLAC::Picture* chosen = nullptr;
    for (const TagLib::FLAC::Picture* p : pictures)
        if (!chosen || (p->type() == TagLib::FLAC::Picture::FrontCover && chosen->type() != TagLib::FLAC::Picture::FrontCover))
            chosen = p;
    if (!chosen)
        return std::nullopt;
    return CoverOf(chosen->mimeType(), chosen->data());
}

// The front cover among an ID3v2 tag's pictures, else the first.
std::optional<TCoverArt> CoverAmong(const TagLib::ID3v2::Tag& tag)
{
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (TagLib::ID3v2::Frame* f : tag.frameListMap()["APIC"])
        if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
            apic && (!chosen || (apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
                                 chosen->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover)))
            chosen = apic;
    if (!chosen)
        return std::nullopt;
    return CoverOf(chosen->mimeType(), chosen->picture());
}

// Loudness is measured again on the new audio: none of the source's is carried.
// Nor is the record of the file it was made from (a converted file converted again).
bool Carried(const TagLib::String& key)
{
    return !key.startsWith("REPLAYGAIN_") && !key.startsWith("R128_") && key != "SONVALE_SOURCE";
}

// The fields of path's tag (told by content), and its cover when asked; false when TagLib cannot
// read it.
bool ReadProperties(const std::string& path, TagLib::PropertyMap& map, std::optional<TCoverArt>* coverWanted)
{
    std::optional<TCoverArt> ignored;
    std::optional<TCoverArt>& cover = coverWanted ? *coverWanted : ignored;
    const auto ogg = [&](auto& file) {
        if (!file.isValid() || !file.tag())
            return false;
        map = file.properties();
        cover = CoverAmong(file.tag()->pictureList());
        return true;
    };
    switch (AudioKindOf(path)) {
    case TAudioKind::Flac: {
        TagLib::FLAC::File file(path.c_str(), false);
        if (!file.isValid())
            return false;
        map = file.properties();
        cover = CoverAmong(file.pictureList());
        break;
    }
    case TAudioKind::Vorbis: {
        TagLib::Ogg::Vorbis::File file(path.c_str(), false);
        return ogg(file);
    }
    case TAudioKind::Opus: {
        TagLib::Ogg::Opus::File file(path.c_str(), false);
        return ogg(file);
    }
    case TAudioKind::Mp3: {
        TagLib::MPEG::File file(path.c_str(), false);
        if (!file.isValid())
            return false;
        map = file.properties();
        if (coverWanted && file.hasID3v2Tag())
            cover = CoverAmong(*file.ID3v2Tag());
        break;
    }
    case TAudioKind::Wav: {
        TagLib::RIFF::WAV::File file(path.c_str(), false);
        if (!file.isValid())
            return false;
        map = file.properties();
        if (coverWanted && file.hasID3v2Tag())
            cover = CoverAmong(*file.ID3v2Tag());
        break;
    }
    case TAudioKind::Unknown:
        return false;
    }
    return true;
}

}  // namespace

TSourceTags ReadSourceTags(const std::string& path)
{
    TagLib::PropertyMap map;
    std::optional<TCoverArt> cover;
    if (!ReadProperties(path, map, &cover))
        return {};
    TSourceTags tags;
    for (const auto& [key, values] : map) {
        if (!Carried(key) || values.isEmpty())
            continue;
        std::vector<std::string> texts;
        for (const TagLib::String& v : values)
            texts.push_back(v.to8Bit(true));
        tags.Fields.emplace_back(key.to8Bit(true), std::move(texts));
    }
    tags.Cover = std::move(cover);
    return tags;
}

namespace {


// A number and its total in the form of family: ID3v2 holds "3/12" in one frame, Vorbis comments
// TRACKNUMBER=3 and TRACKTOTAL=12 (the totals' other name, TOTALTRACKS, taken too).
void NumberForm(TagLib::PropertyMap& map, TTagFamily family, const char* number, const char* total, const char* other)
{
    const auto first = [&](const char* key) {
        const auto it = map.find(key);
        return it == map.end() || it->second.isEmpty() ? TagLib::String() : it->second.front();
    };
    const TagLib::String n = first(number);
    TagLib::String t = first(total);
    if (t.isEmpty())
        t = first(other);
    if (n.isEmpty())
        return;
    const int slash = n.find("/");
    if (family == TTagFamily::Id3v2) {
        if (slash < 0 && !t.isEmpty())
            map.replace(number, TagLib::StringList(n + "/" + t));
        map.erase(total);
        map.erase(other);
    } else if (slash >= 0) {
        map.replace(number, TagLib::StringList(n.substr(0, static_cast<unsigned>(slash))));
        if (t.isEmpty() && static_cast<unsigned>(slash) + 1 < n.size())
            map.replace(total, TagLib::StringList(n.substr(static_cast<unsigned>(slash) + 1)));
    }
}

}  // namespace

std::string WriteSourceTags(const std::string& path, TTagFamily family, const TSourceTags& tags)
{
    TagLib::PropertyMap map;
    for (const auto& [key, values] : tags.Fields) {
        TagLib::StringList list;
        for (const std::string& v : values)
            list.append(U(v));
        map.insert(U(key), list);
    }
    NumberForm(map, family, "TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS");
    NumberForm(map, family, "DISCNUMBER", "DISCTOTAL", "TOTALDISCS");
    return SaveTag(path, family, [&](const TagLib::PropertyMap&) { return map; }, tags.Cover ? &*tags.Cover : nullptr);
}

std::optional<std::string> ReadTagField(const std::string& path, const std::string& key)
{
    TagLib::PropertyMap map;
    if (!ReadProperties(path, map, nullptr))
        return std::nullopt;
    const auto it = map.find(U(key));
    if (it == map.end() || it->second.isEmpty())
        return std::nullopt;
    return it->second.front().to8Bit(true);
}

std::string SetTagFields(const std::string& path, TTagFamily family,
                         const std::vector<std::pair<std::string, std::string>>& fields)
{
    return SaveTag(
        path, family,
        [&](TagLib::PropertyMap map) {
            for (const auto& [key, value] : fields) {
                if (value.empty())
                    map.erase(U(key));
                else
                    map.replace(U(key), TagLib::StringList(U(value)));
            }
            return map;
        },
        nullptr);
}

std::optional<TCoverArt> ScaledCover(const TCoverArt& cover, int maxPixels)
{
    QImage image;
    if (maxPixels <= 0 || !image.loadFromData(reinterpret_cast<const uchar*>(cover.Bytes.data()),
                                              static_cast<int>(cover.Bytes.size())))
        return std::nullopt;
    if (image.width() <= maxPixels && image.height() <= maxPixels)
        return std::nullopt;
    const QImage scaled = image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool png = cover.Mime == "image/png";
    if (!scaled.save(&buffer, png ? "PNG" : "JPEG", png ? -1 : 90))
        return std::nullopt;
    TCoverArt small = cover;
    small.Mime = png ? "image/png" : "image/jpeg";
    small.Bytes.assign(bytes.begin(), bytes.end());
    return small;
}

std::string EditId3v2(const std::string& path, const TId3Edit& edit)
{
    if (edit.Empty())
        return {};
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid())
        return Refused(path);
    if (!file.hasID3v2Tag())
        return {};
    TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(false);
    TagLib::PropertyMap map = id3->properties();
    const auto put = [&map](const char* key, const std::optional<std::string>& value) {
        if (!value)
            return;
        if (value->empty())
            map.erase(key);
        else
            map.replace(key, TagLib::StringList(U(*value)));
    };
    put("TITLE", edit.Title);
    put("ARTIST", edit.Artist);
    put("ALBUM", edit.Album);
    put("DATE", edit.Year);
    put("COMMENT", edit.Comment);
    put("GENRE", edit.Genre);
    if (edit.Track) {
        // "3/12" keeps its total.
        const std::string was = map.contains("TRACKNUMBER") ? map["TRACKNUMBER"].toString().to8Bit(true) : std::string();
        const std::size_t slash = was.find('/');
        const std::string total = slash == std::string::npos ? std::string() : was.substr(slash);
        put("TRACKNUMBER", *edit.Track == 0 ? std::string() : std::to_string(*edit.Track) + total);
    }
    id3->setProperties(map);
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate))
        return Refused(path);
    return {};
}

std::optional<TCoverArt> FindCoverArt(const std::string& folder, std::string* problem)
{
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const char* ext : {".jpg", ".png"}) {
        for (const char* name : {"cover", "folder", "front"}) {
            const std::string path = dir + name + ext;
            std::ifstream in(path, std::ios::binary);
            if (!in)
                continue;
            TCoverArt cover;
            cover.Path = path;
            cover.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            const auto starts = [&](const char* magic, std::size_t n) {
                return cover.Bytes.size() >= n && std::memcmp(cover.Bytes.data(), magic, n) == 0;
            };
            if (starts("\xFF\xD8\xFF", 3))
                cover.Mime = "image/jpeg";
            else if (starts("\x89PNG\r\n\x1A\n", 8))
                cover.Mime = "image/png";
            if (in.bad() || cover.Mime.empty()) {
                // Skipped, and said; another of the names may still be a picture.
                if (problem && problem->empty())
                    *problem = "The cover " + path + " is not a JPEG or PNG image: it is not embedded.";
                continue;
            }
            return cover;
        }
    }
    return std::nullopt;
}
