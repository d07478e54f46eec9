#include "core/errors.h"

namespace brisdal::clean {

const ErrorKind errTruncated{"Datei ist unvollständig und wurde nicht angefasst"};
const ErrorKind errNotJPEG{"keine gültige JPEG-Datei"};
const ErrorKind errNotPNG{"keine gültige PNG-Datei"};
const ErrorKind errNotWebP{"keine gültige WebP-Datei"};
const ErrorKind errNotHEIF{"keine gültige HEIC-Datei"};
const ErrorKind errNotMovie{"keine gültige Videodatei"};
const ErrorKind errHEIFUnsafe{
    "HEIC/HEIF kann nicht sicher bereinigt werden. Bitte das Bild zuerst als JPEG sichern, zum "
    "Beispiel in der Fotos-App"};

const ErrorKind errReadDenied{"keine Leseberechtigung, Datei nicht verändert"};
const ErrorKind errReadFailed{"Datei konnte nicht gelesen werden, nicht verändert"};
const ErrorKind errTooLarge{"Datei ist größer als 256 MB und wurde nicht angefasst"};
const ErrorKind errReadShort{"Datei konnte nicht vollständig gelesen werden, nicht verändert"};
const ErrorKind errUnsupported{"dieses Format wird nicht unterstützt und wurde nicht verändert"};

const ErrorKind errChangedMeanwhile{"Datei wurde inzwischen geändert und nicht ersetzt"};
const ErrorKind errSeveralNames{"Datei hat mehrere Namen (harte Links) und wurde nicht ersetzt"};

const ErrorKind errNameTooLong{"Name der bereinigten Kopie wäre zu lang, Original bleibt unverändert"};

const ErrorKind errNoRoom{"kein Platz mehr auf dem Datenträger"};

}  // namespace brisdal::clean
