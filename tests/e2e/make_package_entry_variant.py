#!/usr/bin/env python3
"""Copies a zip archive with its agent package entry changed, for tests:
'link' stores it as a symbolic link, 'twice' adds a second entry of the same
name, 'case' one whose name differs only in case. Prints the entry's name."""
import sys
import zipfile

mode, source, target = sys.argv[1:4]
with zipfile.ZipFile(source) as given:
    entries = [(info, given.read(info)) for info in given.infolist()]
agent, agent_data = next((i.filename, d) for i, d in entries if i.filename.startswith("MorvantideAgent-"))
with zipfile.ZipFile(target, "w") as made:
    for info, data in entries:
        if mode == "link" and info.filename == agent:
            link = zipfile.ZipInfo(agent, info.date_time)
            link.create_system = 3
            link.external_attr = 0o120777 << 16
            made.writestr(link, "elsewhere.rpm")
        else:
            made.writestr(info, data)
    if mode in ("twice", "case"):
        name = agent if mode == "twice" else agent[: -len(".rpm")].lower() + ".rpm"
        made.writestr(zipfile.ZipInfo(name), agent_data)
print(agent)
