/*
 * Builds article bodies in memory for decoding: uuencode packs bytes into counted text lines,
 * mimeArticle wraps Qt's base64 in multipart headers. Both are stateless, end lines in CRLF and
 * insert name unescaped.
 */
#pragma once

#include <QByteArray>

// Articles in the older encodings the decoders read besides yEnc (header-only).
namespace ArticleText {

// A plain uuencoder, lines of 45 bytes.
inline QByteArray uuencode(const QByteArray& data, const QByteArray& name)
{
    // Zero becomes a backtick, since 0 + 32 would be a space.
    auto enc = [](int v) { return static_cast<char>(v ? (v & 63) + 32 : '`'); };
    QByteArray out = "begin 644 " + name + "\r\n";
    for (int i = 0; i < data.size(); i += 45) {
        const QByteArray chunk = data.mid(i, 45);
        // The count covers real bytes, not padding: 45 gives 'M', and a final single byte 'A'
        // gives "!00``".
        out.append(static_cast<char>(32 + chunk.size()));
        for (int j = 0; j < chunk.size(); j += 3) {
            const uchar a = static_cast<uchar>(chunk[j]);
            const uchar b = j + 1 < chunk.size() ? static_cast<uchar>(chunk[j + 1]) : 0;
            const uchar c = j + 2 < chunk.size() ? static_cast<uchar>(chunk[j + 2]) : 0;
            out.append(enc(a >> 2));
            // The mask drops the bits of a already sent in the first character.
            out.append(enc(((a << 4) | (b >> 4)) & 63));
            out.append(enc(((b << 2) | (c >> 6)) & 63));
            out.append(enc(c & 63));
        }
        out.append("\r\n");
    }
    // A zero-length line ends the data, even when data is empty.
    out.append("`\r\nend\r\n");
    return out;
}

// A MIME multipart body with one base64 attachment, lineChars per line.
inline QByteArray mimeArticle(const QByteArray& data, const QByteArray& name, int lineChars = 76)
{
    QByteArray out = "This is a multi-part message in MIME format.\r\n--=_boundary\r\n"
                     "Content-Type: application/octet-stream; name=\"" +
                     name +
                     "\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"" +
                     name + "\"\r\n\r\n";
    const QByteArray b64 = data.toBase64();
    // lineChars must be positive, or i never advances.
    for (int i = 0; i < b64.size(); i += lineChars)
        out += b64.mid(i, lineChars) + "\r\n";
    out += "--=_boundary--\r\n";
    return out;
}

}  // namespace ArticleText
