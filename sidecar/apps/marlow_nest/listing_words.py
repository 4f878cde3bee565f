"""The stand-in's reading of an everyday file request into a listing line.

A request is read word by word into its parts: a place (a folder it names),
kinds (extension words), name words, an order and count (newest, largest,
...), a size test and a time test; the rest is filler. Each part comes from
the rule table; nothing here knows whole requests. The parts then become one
read-only line in the forms the contracts allow:

  find . -type f <kinds> <name> <place> <time> <size>
  find . -type f <tests> -print0 | xargs -0 stat -c '%Y %n' | sort -rn | head -n N | cut -d' ' -f2-
                                                             (newest / oldest)
  find . -type f <tests> -ls | sort -k7,7nr | head -n N | grep -o '\\./.*'
                                                             (largest / smallest)

The sidecar is told the request text only, never the search folder, so a
named folder is written as a path test ("-ipath '*/downloads/*'") that holds
wherever that folder lies below the search folder, rather than as a start
path that would fail where it does not exist.

Times are the contracts' relative tests (-mmin, -mtime), counted back from
the stand-in's "now": calendar phrases ("yesterday", "in March", "last
summer") become a pair of minute tests bounding the period.
"""

import calendar
import re
import time

WORD_RE = re.compile(r"[a-z0-9][a-z0-9'_\-./]*")


def words_of(text):
    out = []
    for w in WORD_RE.findall(text.lower().replace("\u2019", "'")):
        w = w.rstrip(".'-/")
        if w.endswith("'s"):
            w = w[:-2]
        if w:
            out.append(w)
    return out


def near(word, target):
    """One typing slip apart: a letter missing, extra, wrong or two swapped."""
    if word == target:
        return True
    lw, lt = len(word), len(target)
    if abs(lw - lt) > 1:
        return False
    if lw == lt:
        diff = [i for i in range(lw) if word[i] != target[i]]
        if len(diff) == 1:
            return True
        return len(diff) == 2 and diff[1] == diff[0] + 1 and word[diff[0]] == target[diff[1]] and \
            word[diff[1]] == target[diff[0]]
    short, long_ = (word, target) if lw < lt else (target, word)
    for i in range(len(long_)):
        if long_[:i] + long_[i + 1:] == short:
            return True
    return False


def singular(word):
    if len(word) > 4 and word.endswith("ies"):
        return word[:-3] + "y"
    if len(word) > 4 and word.endswith(("xes", "ches", "shes", "sses", "zzes")):
        return word[:-2]
    if len(word) > 3 and word.endswith("s") and not word.endswith(("ss", "us", "is")):
        return word[:-1]
    return word


def quote(text):
    return "'" + text.replace("'", "") + "'"


class Reading:
    """What one request asks of a listing."""

    def __init__(self):
        self.places = []         # folders named, each as path words, lower-case, joined by "/"
        self.kinds = []          # extensions
        self.names = []          # name words, in request order
        self.order = None        # newest, oldest, largest, smallest
        self.count = None
        self.size = None         # "+10M", "-100k"
        self.minutes = []        # ("-", n) newer than n minutes, ("+", n) older, ("d", n) newer than n days
        self.days_older = None   # "older than a year": -mtime +N
        self.folders = False     # the request asks for folders
        self.hidden = False
        self.empty = False
        self.created = False     # the times asked for are creation or download times


class ListingWords:
    def __init__(self, rules, now=None):
        self.r = rules
        self.now = now  # a function answering Unix seconds
        self.filler = set(rules["filler_words"]) | set(rules["stop_words"])
        self.fuzzy = rules["fuzzy_words"]
        self.months = rules["months"]
        self.month_short = rules["month_short"]
        self.kind_words = set(rules["kinds"])

    # -------------------------------------------------------------- words

    def month_of(self, word):
        if word in self.months:
            return self.months.index(word) + 1
        if word in self.month_short:
            return self.month_short[word]
        return None

    def number(self, word):
        if re.fullmatch(r"\d+(?:\.\d+)?", word):
            return float(word) if "." in word else int(word)
        return self.r["number_words"].get(word)

    def is_filler(self, word, next_word=None):
        """Filler, or a slip in typing one ("plese find", "shwo me", "teh").

        A slip of more than two swapped letters counts only before other
        filler: "lease" at the end of a request is a name, not "please"."""
        if word in self.filler:
            return True
        if len(word) < 3 or not word.isalpha():
            return False
        if any(len(f) == len(word) and sorted(f) == sorted(word) and near(word, f) for f in self.fuzzy):
            return True
        if next_word is None or next_word not in self.filler:
            return False
        if len(word) >= 4:
            return any(near(word, f) for f in self.fuzzy)
        return any(len(f) == 4 and near(word, f) for f in self.fuzzy)

    def kind_of(self, words, i):
        w = words[i]
        gate = self.r["kind_needs_next"].get(w)
        if gate is not None:
            nxt = words[i + 1] if i + 1 < len(words) else ""
            if gate and nxt not in gate and singular(nxt) not in gate:
                return None
            if not gate and w in ("note", "notes"):
                return self.r["kinds"].get(w)
        found = self.r["kinds"].get(w)
        if found is None and w.startswith(("*.", ".")) and re.fullmatch(r"\*?\.[a-z0-9]{1,8}", w):
            return [w.split(".")[-1]]
        return found

    # -------------------------------------------------------------- time

    def local_midnight(self, year, month, day):
        return int(time.mktime((year, month, day, 0, 0, 0, 0, 0, -1)))

    def month_start(self, year, month):
        while month > 12:
            month -= 12
            year += 1
        while month < 1:
            month += 12
            year -= 1
        return self.local_midnight(year, month, 1)

    def period(self, start, end, now):
        """Minute tests for modification times from start up to end."""
        tests = []
        if start is not None:
            tests.append(("-", max(1, -(-(now - start) // 60))))
        if end is not None and end < now:
            tests.append(("+", max(0, (now - end) // 60)))
        return tests

    def read_time(self, lowered, used):
        """The time tests the request asks for, marking the words it read."""
        now = int(self.now())
        lt = time.localtime(now)
        today = self.local_midnight(lt.tm_year, lt.tm_mon, lt.tm_mday)
        months = "|".join(self.months + sorted(self.month_short, key=len, reverse=True))
        year_re = r"(?:19|20)\d\d"

        def mark(m):
            used.append((m.start(), m.end()))

        def month_range(name, year=None):
            month = self.month_of(name)
            if year is None:
                year = lt.tm_year if month <= lt.tm_mon else lt.tm_year - 1
            return self.month_start(year, month), self.month_start(year, month + 1)

        # Counted windows: "last 3 days", "past 2 hours", "in the last week".
        m = re.search(r"\b(?:last|past|previous|recent|within(?: the)?(?: last| past)?)\s+(\d+|[a-z]+)\s+"
                      r"(minutes?|mins?|hours?|hrs?|days?|weeks?|months?|years?)\b", lowered)
        if m and self.number(m.group(1)) and m.group(1) not in ("a", "an"):
            mark(m)
            minutes = max(1, int(self.number(m.group(1)) * self.r["age_units"][m.group(2)]))
            return ([("-", minutes)], None) if minutes < 1440 else ([("d", -(-minutes // 1440))], None)
        # "older than a year", "more than 6 months old", "over 2 weeks ago"
        m = re.search(r"\b(?:older than|more than|over|at least)\s+(?:a |an |(\d+|[a-z]+) )?(day|days|week|weeks|"
                      r"month|months|year|years)\s*(?:old|ago)?\b", lowered)
        if m and (m.group(0).startswith("older") or re.search(r"(old|ago)$", m.group(0))):
            n = self.number(m.group(1)) if m.group(1) else 1
            if n:
                mark(m)
                return [], max(1, int(n * self.r["age_units"][m.group(2)] // 1440))
        # "between March and May 2023", "between 2021 and 2022"
        m = re.search(r"\bbetween\s+(" + months + r"|" + year_re + r")(?:\s+(" + year_re + r"))?\s+and\s+(" + months +
                      r"|" + year_re + r")(?:\s+(" + year_re + r"))?\b", lowered)
        if m:
            mark(m)
            a, ay, b, by = m.group(1), m.group(2), m.group(3), m.group(4)
            if a.isdigit() and b.isdigit():
                start, end = self.month_start(int(a), 1), self.month_start(int(b) + 1, 1)
            else:
                ya = int(ay) if ay else (int(by) if by else None)
                yb = int(by) if by else ya
                start = month_range(a, ya)[0] if not a.isdigit() else self.month_start(int(a), 1)
                end = month_range(b, yb)[1] if not b.isdigit() else self.month_start(int(b) + 1, 1)
                if end <= start and not by:
                    end = month_range(b, (ya or lt.tm_year) + 1)[1]
            return self.period(start, end, now), None
        # "before March 2023", "after 2022", "since June"
        m = re.search(r"\b(before|after|since|from)\s+(" + months + r"|" + year_re + r")(?:\s+(" + year_re +
                      r"))?\b", lowered)
        if m and not (m.group(1) == "from" and not m.group(3) and not m.group(2).isdigit()):
            if m.group(1) != "from" or m.group(3) or m.group(2).isdigit():
                mark(m)
                what = m.group(2)
                if what.isdigit():
                    start, end = self.month_start(int(what), 1), self.month_start(int(what) + 1, 1)
                else:
                    start, end = month_range(what, int(m.group(3)) if m.group(3) else None)
                if m.group(1) == "before":
                    return self.period(None, start, now), None
                if m.group(1) == "after":
                    return self.period(end, None, now), None
                if m.group(1) == "since":
                    return self.period(start, None, now), None
                return self.period(start, end, now), None
        # "since Monday"
        m = re.search(r"\bsince\s+(?:last\s+)?(" + "|".join(self.r["weekdays"]) + r")\b", lowered)
        if m:
            mark(m)
            back = (lt.tm_wday - self.r["weekdays"].index(m.group(1))) % 7 or 7
            return self.period(today - back * 86400 if back else today, None, now), None
        # Calendar words.
        fixed = [
            (r"\btoday\b|\bthis morning\b|\btonight\b", lambda: (today, None)),
            (r"\byesterday\b", lambda: (today - 86400, today)),
            (r"\bthis week\b", lambda: (today - lt.tm_wday * 86400, None)),
            (r"\b(?:last|past|previous) week\b", lambda: "7"),
            (r"\bthis month\b", lambda: (self.month_start(lt.tm_year, lt.tm_mon), None)),
            (r"\b(?:last|previous) month\b", lambda: (self.month_start(lt.tm_year, lt.tm_mon - 1),
                                                      self.month_start(lt.tm_year, lt.tm_mon))),
            (r"\bpast month\b", lambda: "31"),
            (r"\bthis year\b", lambda: (self.month_start(lt.tm_year, 1), None)),
            (r"\b(?:last|previous) year\b", lambda: (self.month_start(lt.tm_year - 1, 1),
                                                     self.month_start(lt.tm_year, 1))),
            (r"\bpast year\b", lambda: "365"),
        ]
        for pattern, bounds in fixed:
            m = re.search(pattern, lowered)
            if m:
                mark(m)
                found = bounds()
                if isinstance(found, str):
                    # A window of whole days back from now: the contracts' day test.
                    return [("d", int(found))], None
                return self.period(found[0], found[1], now), None
        # Seasons: "last summer", "this winter", "in the summer of 2023"
        m = re.search(r"\b(?:(last|this|past)\s+)?(" + "|".join(self.r["seasons"]) + r")(?:\s+(?:of\s+)?(" + year_re +
                      r"))?\b", lowered)
        if m and (m.group(1) or m.group(3)):
            mark(m)
            first, after = self.r["seasons"][m.group(2)]
            if m.group(3):
                year = int(m.group(3))
            else:
                year = lt.tm_year
                # The season's end this year, or last year's when this one has not ended ("last") or begun.
                end_month = after if after > first else after + 12
                ended = (lt.tm_year, lt.tm_mon) >= (year + (end_month - 1) // 12, (end_month - 1) % 12 + 1)
                begun = lt.tm_mon >= first
                if m.group(1) in ("last", "past") and not ended:
                    year -= 1
                elif m.group(1) == "this" and not begun:
                    year -= 1
            start = self.month_start(year, first)
            end = self.month_start(year, after if after > first else after + 12)
            return self.period(start, end, now), None
        # "in March", "from March 2023", "in 2023"
        m = re.search(r"\b(?:in|from|during|of)\s+(" + months + r")(?:\s+(" + year_re + r"))?\b", lowered)
        if m:
            mark(m)
            start, end = month_range(m.group(1), int(m.group(2)) if m.group(2) else None)
            return self.period(start, end, now), None
        m = re.search(r"\b(?:in|from|during|of)\s+(" + year_re + r")\b", lowered)
        if m:
            mark(m)
            y = int(m.group(1))
            return self.period(self.month_start(y, 1), self.month_start(y + 1, 1), now), None
        return [], None

    # -------------------------------------------------------------- sizes

    def read_size(self, lowered, used):
        units = "|".join(sorted(self.r["size_units"], key=len, reverse=True))
        compare = sorted(self.r["size_more"] + self.r["size_less"], key=len, reverse=True)
        pattern = (r"(?<![a-z])(" + "|".join(re.escape(c) for c in compare) + r")\s*(?:a |an )?(\d+(?:\.\d+)?|[a-z]+)?"
                   r"\s*(" + units + r")\b")
        for m in re.finditer(pattern, lowered):
            n = self.number(m.group(2)) if m.group(2) else 1
            if n is None:
                continue
            used.append((m.start(), m.end()))
            unit = self.r["size_units"][m.group(3)]
            sign = "+" if m.group(1) in self.r["size_more"] else "-"
            if isinstance(n, float) and n != int(n):
                steps = "ckMGT"
                if unit != "c":
                    n, unit = n * 1024, steps[steps.index(unit) - 1]
            return "%s%d%s" % (sign, int(n), unit)
        return None

    # -------------------------------------------------------------- places

    def read_place(self, text, lowered, used):
        preps = "|".join(self.r["place_prepositions"])
        folder_words = "|".join(self.r["folder_words"])
        pattern = (r"\b(?:" + preps + r")\s+(?:(?:my|the|our|your)\s+)?([a-z0-9_][a-z0-9_\-.]*(?:/[a-z0-9_\-.]+)*)"
                   r"(\s+(?:" + folder_words + r")s?)?\b")
        for m in re.finditer(pattern, lowered):
            name = self.plain_path(m.group(1))
            if not name or any(a < m.end() and m.start() < b for a, b in used):
                continue
            last = name.split("/")[-1]
            original = text[m.start(1):m.start(1) + len(name)]
            named = bool(m.group(2)) or "/" in name
            known = last in self.r["place_folders"]
            capital = original[:1].isupper() and last not in self.kind_words and self.month_of(last) is None and \
                last not in self.r["weekdays"] and last not in self.filler
            if last in self.r["not_places"] or self.month_of(last) or last.isdigit():
                if not named:
                    continue
            if named or known or capital:
                used.append((m.start(), m.end()))
                return [name] + self.more_places(text, lowered, m.end(), used)
        m = re.search(r"\b(?:my|the|our)\s+([a-z0-9_][a-z0-9_\-]*)\s+(?:" + folder_words + r")\b", lowered)
        if m and m.group(1) not in self.kind_words:
            used.append((m.start(), m.end()))
            return [m.group(1)]
        return []

    @staticmethod
    def plain_path(text):
        """Folder names only: no "." or ".." step reaches the path test."""
        return "/".join(p for p in text.split("/") if p.strip("."))

    def more_places(self, text, lowered, at, used):
        """ "in Documents or Downloads": further folders joined to the first."""
        found = []
        folder_words = "|".join(self.r["folder_words"])
        pattern = re.compile(r"\s*(?:,|or|and)\s+(?:(?:my|the|our|your)\s+)?([a-z0-9_][a-z0-9_\-.]*(?:/[a-z0-9_\-.]+)*)"
                             r"(\s+(?:" + folder_words + r")s?)?\b")
        while True:
            m = pattern.match(lowered, at)
            if not m:
                return found
            name = self.plain_path(m.group(1))
            last = name.split("/")[-1]
            original = text[m.start(1):m.start(1) + len(name)]
            if not name or not (m.group(2) or "/" in name or last in self.r["place_folders"] or
                                (original[:1].isupper() and last not in self.kind_words and
                                 self.month_of(last) is None and last not in self.filler)):
                return found
            used.append((m.start(), m.end()))
            found.append(name)
            at = m.end()

    # -------------------------------------------------------------- the whole request

    def read(self, text):
        lowered = text.lower().replace("\u2019", "'")
        reading = Reading()
        used = []  # character spans already read

        # Names given outright: named X, called X, titled "X", with X in the name.
        outright = None
        m = re.search(r"\b(?:named|called|titled|name contains|names? containing)\s+['\"]?([^'\"]+?)['\"]?"
                      r"(?=$|\s+(?:in|from|inside|under|that|which|modified|changed|created|bigger|larger|smaller|"
                      r"over|under|since|before|after|between|during|last|this|today|yesterday)\b)", lowered)
        if m:
            outright = m.group(1)
            used.append((m.start(), m.end()))
        else:
            m = re.search(r"\bwith\s+['\"]?([a-z0-9_\-]+(?:\s+[a-z0-9_\-]+)?)['\"]?\s+in\s+(?:the|their|its)\s+"
                          r"(?:file)?names?\b", lowered)
            if m:
                outright = m.group(1)
                used.append((m.start(), m.end()))
            else:
                m = re.search(r"(['\"])([^'\"]+)\1", lowered)
                if m:
                    outright = m.group(2)
                    used.append((m.start(), m.end()))

        def blanked():
            out = list(lowered)
            for a, b in used:
                out[a:b] = " " * (b - a)
            return "".join(out)

        reading.size = self.read_size(blanked(), used)
        reading.minutes, reading.days_older = self.read_time(blanked(), used)
        reading.places = self.read_place(text, blanked(), used)

        def free(start, end):
            return not any(a < end and start < b for a, b in used)

        tokens = [(m.start(), m.end(), m.group(0)) for m in WORD_RE.finditer(lowered)]
        words = []
        for start, end, w in tokens:
            if not free(start, end):
                continue
            w = w.rstrip(".'-/")
            if w.endswith("'s"):
                w = w[:-2]
            if w:
                words.append(w)

        # Order and count: "the 5 newest", "latest 3", "top ten largest", "most recent", "the newest file".
        joined = " ".join(words)
        joined = re.sub(r"\bmost recent(?:ly)?\b", "newest", joined)
        joined = re.sub(r"\bmost recently\b", "newest", joined)
        words = joined.split()
        order_at = None
        for i, w in enumerate(words):
            if w in self.r["order_words"] and not (w in ("older", "newer") and i + 1 < len(words) and
                                                      words[i + 1] == "than"):
                reading.order = self.r["order_words"][w]
                order_at = i
                break
        if order_at is not None:
            around = words[max(0, order_at - 2):order_at] + words[order_at + 1:order_at + 3]
            for w in around:
                n = self.number(w)
                if n and w not in ("a", "an", "half") and n >= 1:
                    reading.count = int(n)
                    break
            if reading.count is None:
                # "the newest file", "my oldest pdf": one; "the newest photos": a few.
                after = [w for w in words[order_at + 1:] if w not in ("the", "my", "of", "a", "an")]
                head = after[0] if after else ""
                if len(after) > 1 and self.kind_of(after, 0) and \
                        (after[1] in self.r["single_nouns"] or singular(after[1]) in self.r["single_nouns"]):
                    head = after[1]  # "music files": the noun after the kind decides
                single = head in self.r["single_nouns"] or (
                    bool(head) and not head.endswith("s") and bool(self.kind_of(after, 0)))
                reading.count = 1 if single else self.r["default_count"]
        elif re.search(r"\b(?:last|latest)\s+(\d+|[a-z]+)\s+(?!minutes?|hours?|days?|weeks?|months?|years?)\w",
                       " ".join(words)):
            # "the last 10 files I changed": the newest ten.
            m = re.search(r"\b(?:last|latest)\s+(\d+|[a-z]+)\b", " ".join(words))
            n = self.number(m.group(1))
            if n and n >= 1 and m.group(1) not in ("a", "an"):
                reading.order, reading.count = "newest", int(n)
        elif words[:1] == ["top"] or "top" in words:
            i = words.index("top")
            n = self.number(words[i + 1]) if i + 1 < len(words) else None
            if n:
                reading.count = int(n)

        # Sizes in words: "large files", "huge videos"
        if reading.size is None:
            for w in words:
                if w in self.r["size_words"]:
                    reading.size = self.r["size_words"][w]
                    break

        reading.created = any(w in self.r["creation_words"] for w in words)
        words = [w for w in words if w not in self.r["creation_words"]]

        # Kinds, names and the rest.
        names = []
        skip_numbers = reading.count is not None
        for i, w in enumerate(words):
            kind = self.kind_of(words, i)
            if kind and w in self.r["generic_kinds"] and i > 0 and self.kind_of(words, i - 1):
                # "png or gif images", "python scripts": the family word adds nothing.
                continue
            if kind and w in self.r["generic_kinds"] and i > 1 and words[i - 1] in ("or", "and") and \
                    self.kind_of(words, i - 2):
                continue
            if kind:
                for e in kind:
                    if e not in reading.kinds:
                        reading.kinds.append(e)
                continue
            if w in ("folder", "folders", "directory", "directories") and i == len(words) - 1:
                reading.folders = True
                continue
            if w in ("hidden", "dotfiles", "dotfile"):
                reading.hidden = True
                continue
            if w == "empty":
                reading.empty = True
                continue
            if w in self.r["order_words"] or w in self.r["size_words"] or w == "top":
                continue
            if skip_numbers and self.number(w) == reading.count:
                skip_numbers = False
                continue
            if self.is_filler(w, words[i + 1] if i + 1 < len(words) else None) or \
                    w in self.r["number_words"] and not w.isdigit():
                continue
            if self.month_of(w) or w in self.r["weekdays"]:
                continue
            if w in self.r["home_folders"] and not reading.places:
                # "my downloads": a folder every home has, named bare.
                reading.places = [w]
                continue
            # A name test matches one file name: path steps are separate words.
            for part in w.split("/"):
                if part.strip("."):
                    names.append(singular(part) if not part.isdigit() else part)
        if outright is not None:
            # Only name characters reach the pattern.
            names = [w for w in re.split(r"[^a-z0-9_\-.]+", outright) if w.strip(".")]
        reading.names = names
        return reading

    # -------------------------------------------------------------- the line

    def find_tests(self, reading):
        parts = []
        if reading.kinds:
            if len(reading.kinds) == 1:
                parts.append("-iname '*.%s'" % reading.kinds[0])
            else:
                parts.append("\\( " + " -o ".join("-iname '*.%s'" % e for e in reading.kinds) + " \\)")
        if reading.names:
            parts.append("-iname " + quote("*" + "*".join(reading.names) + "*"))
        if len(reading.places) == 1:
            parts.append("-ipath " + quote("*/%s/*" % reading.places[0]))
        elif reading.places:
            parts.append("\\( " + " -o ".join("-ipath " + quote("*/%s/*" % p) for p in reading.places) + " \\)")
        if reading.hidden:
            parts.append("-name '.*'")
        clock = "B" if reading.created else "m"
        for sign, n in reading.minutes:
            if sign == "d":
                parts.append("-%stime -%d" % (clock, n))
            else:
                parts.append("-%smin %s%d" % (clock, sign, n))
        if reading.days_older:
            parts.append("-%stime +%d" % (clock, reading.days_older))
        if reading.size:
            parts.append("-size " + reading.size)
        if reading.empty:
            parts.append("-empty")
        return parts

    def line(self, reading):
        kind = "d" if reading.folders and not reading.kinds else "f"
        tests = self.find_tests(reading)
        count = reading.count or self.r["default_count"]
        if reading.order and kind == "f" and not reading.hidden:
            # A cut listing keeps its N only if the hidden files the program
            # drops afterwards are left out before the cut.
            tests = tests + ["! -path '*/.*'"]
        if reading.order in ("newest", "oldest") and kind == "f":
            # Only stat prints a sortable time, and it reads names from xargs: the
            # program asks the user before it runs a pipeline with xargs.
            return "find . -type f%s -print0 | xargs -0 stat -c '%%Y %%n' | sort %s | head -n %d | cut -d' ' -f2-" % (
                "".join(" " + t for t in tests), "-rn" if reading.order == "newest" else "-n", count)
        if reading.order in ("largest", "smallest") and kind == "f":
            key = "-k7,7nr" if reading.order == "largest" else "-k7,7n"
            return "find . -type f%s -ls | sort %s | head -n %d | grep -o '\\./.*'" % (
                "".join(" " + t for t in tests), key, count)
        return " ".join(["find . -type " + kind] + tests)
