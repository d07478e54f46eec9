#!/usr/bin/env python3
"""Writes a small seed corpus for xmp_fuzz into the folder given: packets as
cameras and editors write them, with the properties the scan looks for, in
element and attribute form, and a few with non-ASCII text."""


from seedlib import write_seeds

PACKET = """<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:aux="http://ns.adobe.com/exif/1.0/aux/"
    xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:dc="http://purl.org/dc/elements/1.1/"
   {attrs}>
   {elements}
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>"""


def main():
    seeds = {
        "camera": PACKET.format(
            attrs='tiff:Make="Cam" tiff:Model="M1" xmp:CreateDate="2024-01-01T10:00" aux:SerialNumber="123"',
            elements="<exif:GPSLatitude>52,31.0N</exif:GPSLatitude><aux:LensModel>50mm</aux:LensModel>"),
        "editor": PACKET.format(
            attrs='xmp:CreatorTool="Editor 1.0" xmpMM:DocumentID="xmp.did:1" xmpMM:InstanceID="xmp.iid:2"',
            elements="<dc:creator><rdf:Seq><rdf:li>Jörg Ölmann</rdf:li></rdf:Seq></dc:creator>"),
        "neutral": PACKET.format(attrs="",
                                 elements="<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Titel</rdf:li></rdf:Alt></dc:title>"),
        "unicode_case": "xmpMM:\u0130nstanceID \u212a EXIF:GPSVERSIONID",
        "empty": "",
    }
    seeds["invalid_utf8"] = b"\xff\xfe<tiff:Artist>\xc0\xaf\xed\xa0\x80</tiff:Artist>"
    write_seeds(seeds, "{}.xmp")


if __name__ == "__main__":
    main()
