#!/usr/bin/env python3
"""Writes a small seed corpus for xmp_fuzz into the folder given: packets as
cameras and editors write them, with the properties the scan looks for, in
element and attribute form, a few with non-ASCII text, and the gain-map
packets of HDR photos that the reducers read."""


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
        "gain_map_primary": PACKET.format(
            attrs='xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" '
                  'xmlns:Container="http://ns.google.com/photos/1.0/container/" '
                  'xmlns:Item="http://ns.google.com/photos/1.0/container/item/" hdrgm:Version="1.0" xmpMM:DocumentID="d"',
            elements='<Container:Directory><rdf:Seq><rdf:li rdf:parseType="Resource"><Container:Item '
                     'Item:Semantic="Primary" Item:Mime="image/jpeg"/></rdf:li><rdf:li rdf:parseType="Resource">'
                     '<Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg" Item:Length="1234"/></rdf:li>'
                     '</rdf:Seq></Container:Directory>'),
        "gain_map_params": PACKET.format(
            attrs='xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0" hdrgm:GainMapMin="0" '
                  'hdrgm:BaseRenditionIsHDR="False" hdrgm:HDRCapacityMax="2.3"',
            elements='<hdrgm:GainMapMax><rdf:Seq><rdf:li>2.3</rdf:li><rdf:li>2</rdf:li><rdf:li>1e1</rdf:li>'
                     '</rdf:Seq></hdrgm:GainMapMax><hdrgm:Gamma>1</hdrgm:Gamma><![CDATA[x]]><!-- c -->'),
        "gain_map_apple": PACKET.format(
            attrs='xmlns:HDRGainMap="http://ns.apple.com/HDRGainMap/1.0/" xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/"',
            elements='<HDRGainMap:HDRGainMapVersion>65536</HDRGainMap:HDRGainMapVersion>'
                     '<HDRGainMap:HDRGainMapHeadroom>3.27&#x30;</HDRGainMap:HDRGainMapHeadroom>'
                     '<apdi:AuxiliaryImageType>urn:com:apple:photo:2020:aux:hdrgainmap</apdi:AuxiliaryImageType>'),
    }
    seeds["invalid_utf8"] = b"\xff\xfe<tiff:Artist>\xc0\xaf\xed\xa0\x80</tiff:Artist>"
    write_seeds(seeds, "{}.xmp")


if __name__ == "__main__":
    main()
