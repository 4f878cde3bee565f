#!/usr/bin/env python3
"""Writes a seed corpus for office_fuzz into the folder given as argument."""
import io
import os
import sys
import zipfile

A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
P = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
C = 'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"'
MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
T = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def rels(items):
    body = "".join(
        f'<Relationship Id="{i}" Type="{T + t}" Target="{g}"{m}/>'
        for i, t, g, m in items)
    return ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + body + "</Relationships>")


WORD = (f'<w:document {W}><w:body><w:p><w:r><w:t>Hi &amp; bye</w:t><w:tab/><w:br/></w:r>'
        '<w:del><w:r><w:t>gone</w:t></w:r></w:del><w:r><w:rPr><w:vanish w:val="0"/></w:rPr>'
        '<w:t>shown</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>'
        '</w:tr></w:tbl></w:body></w:document>')
SLIDE = (f'<p:sld {A} {P} {R} {MC}><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Title</a:t></a:r>'
         '<a:br/><a:fld type="slidenum"><a:t>3</a:t></a:fld></a:p></p:txBody></p:sp>'
         '<mc:AlternateContent><mc:Choice><a:p><a:r><a:t>c</a:t></a:r></a:p></mc:Choice>'
         '<mc:Fallback><a:p><a:r><a:t>f</a:t></a:r></a:p></mc:Fallback></mc:AlternateContent>'
         '<a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>x</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>'
         '</p:spTree></p:cSld></p:sld>')
CHART = (f'<c:chartSpace {C} {A}><c:chart><c:ser><c:tx><c:v>S</c:v></c:tx><c:cat><c:strRef><c:strCache>'
         '<c:pt><c:v>North</c:v></c:pt></c:strCache></c:strRef></c:cat></c:ser></c:chart></c:chartSpace>')
NOTES = SLIDE.replace("p:sld", "p:notes")
PACKAGE = {
    "_rels/.rels": rels([("r1", "officeDocument", "ppt/presentation.xml", "")]),
    "ppt/presentation.xml": f'<p:presentation {P} {R}><p:sldIdLst><p:sldId id="256" r:id="s1"/>'
                            '<p:sldId id="257" r:id="s2"/></p:sldIdLst></p:presentation>',
    "ppt/_rels/presentation.xml.rels": rels([("s1", "slide", "slides/slide1.xml", ""),
                                             ("s2", "slide", "/ppt/slides/slide2.xml", "")]),
    "ppt/slides/slide1.xml": SLIDE,
    "ppt/slides/slide2.xml": SLIDE,
    "ppt/slides/_rels/slide1.xml.rels": rels([("n", "notesSlide", "../notesSlides/notesSlide1.xml", ""),
                                              ("c", "chart", "../charts/chart1.xml", ""),
                                              ("o", "oleObject", "x.bin", ' TargetMode="External"')]),
    "ppt/notesSlides/notesSlide1.xml": NOTES,
    "ppt/charts/chart1.xml": CHART,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "word": b"\x00" + WORD.encode(),
        "slide": b"\x01\x00" + SLIDE.encode(),
        "notes": b"\x01\x01" + NOTES.encode(),
        "chart": b"\x01\x02" + CHART.encode(),
        "target": b"\x04ppt/slides/slide1.xml\x00../slides/%2e%2e/x.xml?y#z",
    }
    raw = io.BytesIO()
    with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in PACKAGE.items():
            z.writestr(name, data)
    seeds["pptx"] = b"\x02" + raw.getvalue()
    seeds["entries"] = b"\x03" + b"".join(
        b"\x01" + name.encode() + b"\x02" + data.encode() for name, data in PACKAGE.items())
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
