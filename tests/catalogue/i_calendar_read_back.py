"""Reads one .ics file with an independent parser and prints its first event, field by field, as
JSON: the check that a calendar written by iCalendarWriter means what it should to another reader.
Run with the system interpreter (python3-vobject): i_calendar_read_back.py FILE"""
import datetime
import json
import sys

import vobject


def instant(prop):
    value = prop.value
    out = {}
    # The reader moves TZID aside once it has resolved the zone.
    tzid = prop.params.get("TZID") or prop.params.get("X-VOBJ-ORIGINAL-TZID")
    if tzid:
        out["tzid"] = tzid[0]
    if isinstance(value, datetime.datetime):
        out["local"] = value.replace(tzinfo=None).isoformat()
        zone = value.tzinfo
        if zone is not None:
            # pytz zones give the right offset only through localize().
            aware = zone.localize(value.replace(tzinfo=None)) if hasattr(zone, "localize") else value
            out["utc"] = aware.astimezone(datetime.timezone.utc).isoformat()
    else:
        out["date"] = value.isoformat()
    return out


def text(event, name):
    return [p.value for p in event.contents.get(name, [])]


def main():
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        calendar = vobject.readOne(f.read())
    event = calendar.vevent
    fields = {
        "version": calendar.version.value,
        "prodid": calendar.prodid.value,
        "method": calendar.method.value,
        "dtstart": instant(event.dtstart),
        "dtstamp": instant(event.dtstamp),
        "uid": text(event, "uid"),
        "summary": text(event, "summary"),
        "description": text(event, "description"),
        "location": text(event, "location"),
        "sequence": text(event, "sequence"),
        "status": text(event, "status"),
        "transp": text(event, "transp"),
        "organizer": text(event, "organizer"),
        "rrule": text(event, "rrule"),
        "exdate": [[d.replace(tzinfo=None).isoformat() for d in p.value]
                   for p in event.contents.get("exdate", [])],
        "attach": [{"value": p.value, "params": {k: v for k, v in p.params.items()}}
                   for p in event.contents.get("attach", [])],
        "alarms": [{"action": a.action.value, "trigger": str(a.trigger.value)}
                   for a in event.contents.get("valarm", [])],
    }
    if "dtend" in event.contents:
        fields["dtend"] = instant(event.dtend)
    print(json.dumps(fields, ensure_ascii=False, sort_keys=True))


main()
