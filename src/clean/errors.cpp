/*
 * Defines the German messages shown to the user for each refusal a cleaner can give: a truncated
 * file, input that is not the named format, or HEIC/HEIF that cannot be cleaned.
 */
#include "clean/cleaners.h"

namespace brisdal::clean {

const ErrorKind errTruncated{"Datei ist unvollständig und wurde nicht angefasst"};
const ErrorKind errNotJPEG{"keine gültige JPEG-Datei"};
const ErrorKind errNotPNG{"keine gültige PNG-Datei"};
const ErrorKind errNotWebP{"keine gültige WebP-Datei"};
const ErrorKind errNotHEIF{"keine gültige HEIC-Datei"};
const ErrorKind errHEIFUnsafe{
    "HEIC/HEIF kann nicht sicher bereinigt werden. Bitte das Bild zuerst als JPEG sichern, zum "
    "Beispiel in der Fotos-App"};

}  // namespace brisdal::clean
