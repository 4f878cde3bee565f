"""Kavri's stand-in model sidecar (Python 3 standard library only).

It speaks the sidecar's JSON-line protocol on standard input and output:
a load request is answered with "loading" then "ready" (the contract, the
digests of the context and weights files it really read, the meanings
ability, load time, number format and backend); each gen request with
"gen_start" then "gen_done" (the answer line, its time and the digests); a
request it cannot serve with "error" and a reason slug.

Its "weights" are a rule table (the model folder's weights file) and its
answers come from deterministic rules over the request: a read-only find
line for names, kinds, sizes and dates; a docsearch plan for what documents
say; a mailsearch plan under a mail contract; an unsupported: slug for what a
file search cannot do; alternative readings for meanings requests.

Scripted answers, for tests that need a particular one: a JSON file named by
KAVRI_STANDIN_ANSWERS, or "scripted-answers.json" in the model folder (the
program starts the sidecar with a cleared environment, so tests put it
there). Its form:
  {"now": unix seconds, "load": [item, ...], "answers": [{"q": "...", "meanings": false,
                                      "text": "answer line"} or
                                     {"q": "...", "events": [item, ...]}]}
An item is {"default": true} (the usual events here), {"event": {...}}
(one JSON line; "with_digests": true adds the contract and digests),
{"line": "raw text"}, {"hex": "ff0a"} (raw bytes), {"sleep_ms": N} or
{"exit": N} (the process ends at once, as in a crash). "now", when given, is
the moment the rules count times back from, so that a test can hold the
clock still as the program's own clock is held.
"""

import hashlib
import json
import os
import re
import sys
import time

from apps.marlow_nest.listing_words import ListingWords, near

WEIGHTS_FILE = "model.weights"
SCRIPTED_FILE = "scripted-answers.json"

# Contract name -> (kind, context file below the sidecar root).
CONTRACTS = {
    "v1": ("document", "apps/parlenk/document_search_context.txt"),
    "v2": ("document", "apps/parlenk/document_search_context_v2.txt"),
    "v3": ("document", "apps/parlenk/document_search_context_v3.txt"),
    "pristine": ("document", "apps/parlenk/document_search_context_pristine.txt"),
    "mail": ("mail", "apps/parlenk/mail_search_context.txt"),
    "mail-calendar-v2": ("mail", "apps/parlenk/mail_search_context_calendar_v2.txt"),
}
MEANINGS_CONTEXT = "apps/parlenk/meanings_context.txt"
PLAN_VERSION = {"v1": 1, "v2": 2, "v3": 3, "pristine": 3}

# The opening sentence the program puts before a request when document
# search is off; the hint sentences after the request start with ". ".
HINTED_OPENING = ("The search root is already cwd. Use find . for the whole tree, or a real relative child named "
                  "in the request. ")
HINT_STARTS = (". Enforce ", ". Return ", ". Only ", ". Print ", ". The product ", ". Use ")


def sidecar_root():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            digest.update(chunk)
    return digest.hexdigest()


def compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


class Output:
    def __init__(self, stream):
        self.stream = stream

    def event(self, **fields):
        self.raw((compact(fields) + "\n").encode("utf-8"))

    def raw(self, data):
        self.stream.write(data)
        self.stream.flush()


# ---------------------------------------------------------------- the rules

class Planner:
    """Deterministic answers from the rule table."""

    def __init__(self, rules, now=time.time):
        self.r = rules
        self.stop = set(rules["stop_words"])
        self.listing = ListingWords(rules, now)

    # -- shared word helpers

    @staticmethod
    def request_text(q):
        """The user's own request, without the hint sentences around it."""
        q = q.strip()
        if q.startswith(HINTED_OPENING):
            q = q[len(HINTED_OPENING):]
            ends = [q.find(h) for h in HINT_STARTS if q.find(h) >= 0]
            if ends:
                q = q[:min(ends)]
        return q.strip().rstrip(".?!").strip()

    @staticmethod
    def words(text):
        return re.findall(r"[a-z0-9][a-z0-9'_\-]*", text.lower().replace("\u2019", "'"))

    @staticmethod
    def has_phrase(lowered, phrase):
        return re.search(r"(?<![a-z0-9])" + re.escape(phrase) + r"(?![a-z0-9])", lowered) is not None

    def number_before(self, words, targets):
        """N in "the 5 newest …" / "top 5" / "latest 3"."""
        for i, w in enumerate(words):
            if w.isdigit() and 0 < int(w) <= 500:
                before = words[i - 1] if i > 0 else ""
                after = words[i + 1] if i + 1 < len(words) else ""
                if before in targets or after in targets or before in ("top", "the", "last", "first"):
                    return int(w)
        return None

    def time_days(self, lowered):
        """A relative window in days (or ("minutes", N)) read from the request."""
        m = re.search(r"(?:last|past|previous)\s+(\d+)\s+(day|days|week|weeks|month|months|hour|hours|minute|minutes)\b",
                      lowered)
        if m:
            n, unit = int(m.group(1)), m.group(2)
            if unit.startswith("hour"):
                return ("minutes", n * 60)
            if unit.startswith("minute"):
                return ("minutes", n)
            return ("days", n * {"d": 1, "w": 7, "m": 31}[unit[0]])
        for phrase, days in self.r["file_periods"].items():
            if self.has_phrase(lowered, phrase):
                return ("days", days)
        return None

    def topic_after_marker(self, lowered):
        """The words after the first content marker, up to a time phrase or folder."""
        best = None
        for marker in self.r["content_markers"]:
            m = re.search(r"(?<![a-z0-9])" + re.escape(marker) + r"(?![a-z0-9])", lowered)
            if m and (best is None or m.start() < best[0] or (m.start() == best[0] and m.end() > best[1])):
                best = (m.start(), m.end())
        if best is None:
            return None
        rest = lowered[best[1]:]
        rest = re.split(r"\b(?:from the|from last|in the last|in the past|from this|since|created|modified|"
                        r"changed|downloaded|in my|in the|inside|under|but not|except|excluding|without)\b",
                        rest)[0]
        for phrase in self.r["file_periods"]:
            rest = re.sub(r"\b" + re.escape(phrase) + r"\b", " ", rest)
        return rest.strip()

    def topic_groups(self, topic):
        """Split "invoices or receipts" into alternatives and "x and y" into groups."""
        groups = []
        for part in re.split(r"\s+and\s+|,\s*", topic):
            alternatives = []
            for alt in re.split(r"\s+or\s+", part):
                kept = [w for w in self.words(alt) if w not in self.stop]
                if kept:
                    alternatives.append(" ".join(kept))
            if alternatives:
                groups.append(alternatives)
        return groups

    @staticmethod
    def singular(word):
        if len(word) > 4 and word.endswith("ies"):
            return word[:-3] + "y"
        if len(word) > 3 and word.endswith("s") and not word.endswith("ss"):
            return word[:-1]
        return word

    def readings(self, term):
        """Readings of the term, or of its first word that has some."""
        for key in [term] + term.split():
            found = self.r["synonyms"].get(self.singular(key))
            if found:
                return found
        return []

    def concept_group(self, alternatives):
        """The user's words first, then a few readings of each; at most 8."""
        group = list(dict.fromkeys(alternatives))
        for alt in alternatives:
            for w in self.readings(alt)[:2]:
                if w not in group:
                    group.append(w)
        return group[:8]

    def folder_name(self, text):
        m = re.search(r"\b(?:in|inside|under) (?:my |the )?([A-Za-z0-9_\-]+) folder\b", text)
        return m.group(1) if m else None

    # -- refusals

    def refusal(self, text, lowered, words):
        first = next((w for w in words if w not in self.r["polite_lead"] and
                      not any(len(p) >= 4 and near(w, p) for p in self.r["polite_lead"])), "")
        if any(w in self.r["mail_words"] for w in words):
            return "needs-email-access"
        filey = any(w in self.r["kinds"] or w in self.r["order_words"] or w in self.r["size_words"] or
                    w in self.r["place_folders"] or w in ("file", "files", "folder", "folders") for w in words)
        if first in self.r["action_verbs"] and not (first in self.r["question_verbs"] and filey):
            return "not-a-file-search"
        if any(w in self.r["web_words"] for w in words) or re.search(r"\bwww\.|https?:|\.(?:com|org|net)\b", lowered):
            return "not-a-file-search"
        if any(self.has_phrase(lowered, p) for p in self.r["provenance_phrases"]):
            return "needs-provenance-metadata"
        if any(w in self.r["image_words"] for w in words):
            for marker in self.r["image_content_markers"]:
                m = re.search(r"\b(?:" + "|".join(self.r["image_words"]) + r")\s+" + re.escape(marker) + r"\s+(\w+)",
                              lowered)
                if m and m.group(1) not in ("last", "this", "the", "today", "yesterday"):
                    return "needs-image-content"
        content = [w for w in words if w not in self.stop and w not in self.r["search_verbs"]]
        ordered = any(w in self.r["order_words"] for w in words)
        if not ordered and (not content or all(w in self.r["vague_words"] for w in content)):
            return "needs-clarification"
        return None

    # -- file requests

    def file_answer(self, q, contract, document_search):
        text = self.request_text(q)
        lowered = text.lower()
        words = self.words(text)
        slug = self.refusal(text, lowered, words)
        if slug:
            return "unsupported:" + slug
        m = re.search(r"\b(?:open|launch|start)\s+(?:the\s+)?([a-z0-9][a-z0-9 ]*?)\s+(?:app|application)\b", lowered)
        if m:
            # Applications are bundles: folders named after the app.
            return "find . -type d -iname '*%s*.app'" % m.group(1).replace("'", "")
        credential = any(self.has_phrase(lowered, w) for w in self.r["credential_words"])
        places = self.listing.read(text).places
        place = places[0] if len(places) == 1 else None
        # The folder a request names is where to look, not what the documents say.
        topic = self.topic_after_marker(self.without_place(lowered, place))
        if credential and topic:
            # "files containing API keys" asks for stored secrets, not the words.
            rest = topic
            for w in sorted(self.r["credential_words"], key=len, reverse=True):
                rest = re.sub(r"\b" + re.escape(w) + r"\b", " ", rest)
            if not [w for w in self.words(rest) if w not in self.stop]:
                topic = None
        if credential or topic:
            if document_search:
                return self.document_plan(text, lowered, words, contract, topic, credential, place)
            if credential:
                return "unsupported:needs-document-format"
            return self.content_listing(lowered, words, topic)
        hints = self.hints(q)
        if hints or q.strip().startswith(HINTED_OPENING):
            return self.find_line(text, lowered, words, hints)
        return self.listing.line(self.listing.read(text))

    @staticmethod
    def hints(q):
        """What the program's hint sentences require of a find line."""
        found = {}
        m = re.search(r"\. Only return files whose filename contains ([A-Za-z0-9_\-]+) \(case-insensitive\)", q)
        if m:
            found["fragment"] = m.group(1)
        m = re.search(r"\. Only return regular files whose filename ends in \.([a-z0-9]+) \(case-insensitive\)", q)
        if m:
            found["extension"] = m.group(1)
        m = re.search(r"\. Enforce .* with (-[Bm](?:time|min)) -(\d+)", q)
        if m:
            found["time"] = "%s -%s" % (m.group(1), m.group(2))
        return found

    def extensions(self, words, lowered):
        exts = []
        for i, w in enumerate(words):
            if w == "word" and not (i + 1 < len(words) and words[i + 1].startswith("doc")):
                continue
            if w == "text" and not (i + 1 < len(words) and words[i + 1] == "files"):
                continue
            for e in self.r["kinds"].get(w, []):
                if e not in exts:
                    exts.append(e)
        for m in re.finditer(r"(?:^|\s)\*?\.([a-z0-9]{1,8})\b", lowered):
            if m.group(1) not in exts:
                exts.append(m.group(1))
        return exts

    @staticmethod
    def name_tests(exts):
        if not exts:
            return ""
        if len(exts) == 1:
            return " -iname '*.%s'" % exts[0]
        return " \\( " + " -o ".join("-iname '*.%s'" % e for e in exts) + " \\)"

    def find_line(self, text, lowered, words, hints):
        root = "."
        folder = self.folder_name(text)
        if folder:
            root = "./" + folder
        kind = "d" if any(w in ("folder", "folders", "directory", "directories") for w in words) and not folder \
            else "f"
        parts = ["find %s -type %s" % (root, kind)]
        if kind == "f":
            exts = self.extensions(words, lowered)
            if "extension" in hints and hints["extension"] not in exts:
                exts = [hints["extension"]]
            parts.append(self.name_tests(exts).strip())
        m = re.search(r"\b(?:named|called|with)\s+'?\"?([A-Za-z0-9_\-]+)'?\"?(?:\s+in\s+(?:the|their|its)\s+name)?",
                      text)
        if m and (m.group(0).startswith(("named", "called")) or "name" in m.group(0)):
            parts.append("-iname '*%s*'" % m.group(1))
        elif "fragment" in hints:
            parts.append("-iname '*%s*'" % hints["fragment"])
        if "hidden" in words:
            parts.append("-name '.*'")
        window = self.time_days(lowered)
        if "time" in hints:
            parts.append(hints["time"])
        elif window:
            created = any(w in ("created", "downloaded", "added", "made") for w in words)
            unit, n = window
            test = ("-Bmin" if created else "-mmin") if unit == "minutes" else ("-Btime" if created else "-mtime")
            parts.append("%s -%d" % (test, n))
        m = re.search(r"\b(larger|bigger|over|more|smaller|under|less)\s+(?:than\s+)?(\d+)\s*(kb|mb|gb|k|m|g)\b",
                      lowered)
        if m:
            sign = "+" if m.group(1) in ("larger", "bigger", "over", "more") else "-"
            parts.append("-size %s%s%s" % (sign, m.group(2), {"k": "k", "m": "M", "g": "G"}[m.group(3)[0]]))
        if "empty" in words:
            parts.append("-empty")
        return " ".join(p for p in parts if p)

    def content_listing(self, lowered, words, topic):
        """Without document search: a read-only text search with rg."""
        terms = [t for group in self.topic_groups(topic) for t in group]
        line = "rg -l -i -F"
        for t in terms[:6]:
            line += " -e '%s'" % t.replace("'", "")
        for e in self.extensions(words, lowered):
            line += " -g '*.%s'" % e
        return line + " ."

    @staticmethod
    def without_place(lowered, place):
        if not place:
            return lowered
        return re.sub(r"\b(?:in|inside|under|within|on|from)\s+(?:my\s+|the\s+|our\s+)?" + re.escape(place) +
                      r"(?:\s+(?:folder|directory))?\b", " ", lowered)

    def document_plan(self, text, lowered, words, contract, topic, credential, place=None):
        version = PLAN_VERSION.get(contract, 1)
        plan = {"v": version}
        types = []
        for i, w in enumerate(words):
            gate = self.r["kind_needs_next"].get(w)
            if gate and (i + 1 >= len(words) or words[i + 1] not in gate):
                continue
            for t in self.r["document_types"].get(w, []):
                if t not in types:
                    types.append(t)
        if topic and types and all(t in self.r["name_only_formats"] for t in types):
            return "unsupported:needs-document-format"
        if types:
            plan["types"] = types
        if credential and not topic:
            plan["credential"] = True
            return "docsearch " + compact(plan)
        groups = self.topic_groups(topic or "")
        if not groups:
            return "unsupported:needs-clarification"
        if version == 1:
            if len(groups) == 1:
                plan["any"] = groups[0]
            else:
                plan["all"] = [g[0] for g in groups]
        else:
            plan["concepts"] = [self.concept_group(group) for group in groups[:12]]
        folder = self.folder_name(text)
        if not folder and place:
            at = text.lower().find(place)
            folder = text[at:at + len(place)] if at >= 0 else place
        if folder:
            plan["scope"] = folder
        m = re.search(r"\b(?:but not|except|excluding|without)\s+([a-z0-9\-]+)", lowered)
        if m:
            plan["exclude"] = [m.group(1)]
        if any(w in ("newest", "latest", "recent") for w in words) or "most recent" in lowered:
            plan["order"] = "newest"
        n = self.number_before(words, ("newest", "latest", "recent", "top"))
        if n:
            plan["limit"] = n
        window = self.time_days(lowered)
        if window:
            unit, amount = window
            field = "created" if any(w in ("created", "downloaded") for w in words) else "modified"
            plan["time"] = {"field": field, ("within_hours" if unit == "minutes" else "within_days"):
                            (amount // 60 if unit == "minutes" else amount)}
        prefix = "best-fit " if version >= 2 else ""
        return prefix + "docsearch " + compact(plan)

    # -- mail requests

    def mail_answer(self, q, contract):
        text = self.request_text(q)
        lowered = text.lower()
        words = self.words(text)
        first = next((w for w in words if w != "please"), "")
        if first in self.r["action_verbs"]:
            return "unsupported:not-a-file-search"
        version = 2 if contract == "mail-calendar-v2" else 1
        plan = {"v": version}
        stop_at = (r"(?=\s+(?:about|regarding|mentioning|with|in|from|to|since|before|after|on|last|this|that|"
                   r"today|yesterday|sent|containing|titled|subject)\b|$)")
        m = re.search(r"\bfrom\s+([a-z0-9@.\-' ]+?)" + stop_at, lowered)
        if m and m.group(1).strip() not in ("last", "this", "the", "today", "yesterday", "earlier", "my"):
            plan["from"] = [m.group(1).strip()]
        m = re.search(r"\b(?:sent to|to)\s+([a-z0-9@.\-' ]+?)" + stop_at, lowered)
        if m and m.group(1).strip() not in ("me", "do"):
            plan["to"] = [m.group(1).strip()]
        if re.search(r"\b(?:i sent|sent by me|sent to|my sent)\b", lowered):
            plan["folder"] = "sent"
        else:
            m = re.search(r"\bin (?:my |the )?(inbox|sent|drafts?|archived?|deleted|trash|junk|spam)\b", lowered)
            if m:
                plan["folder"] = self.r["mail_folders"][m.group(1)]
        m = re.search(r"\b(?:titled|with (?:the )?subject)\s+'?\"?([a-z0-9 \-]+?)'?\"?" + stop_at, lowered)
        if m:
            plan["subject"] = [m.group(1).strip()]
        topic = None
        m = re.search(r"\b(?:about|regarding|mentioning|containing|on the topic of)\s+(.+)", lowered)
        if m:
            topic = re.split(r"\b(?:from|to|in|during|since|before|after|sent|last|this|today|yesterday|with)\b",
                             m.group(1))[0]
        if topic:
            concepts = [self.concept_group(group) for group in self.topic_groups(topic)[:8]]
            if concepts:
                plan["concepts"] = concepts
        m = re.search(r"\bwith (?:an? )?(?:([a-z0-9]{1,8}) )?attach", lowered)
        if m:
            ext = m.group(1)
            plan["attachments"] = [ext] if ext and ext not in ("any", "some", "the") else True
        time_spec = self.mail_time(lowered, version)
        if time_spec:
            plan["time"] = time_spec
        if any(w in ("oldest", "earliest") for w in words) or re.search(r"\bfirst \d+", lowered):
            plan["order"] = "oldest"
        n = self.number_before(words, ("newest", "latest", "oldest", "recent", "emails", "mails", "messages"))
        if n:
            plan["limit"] = n
        return "mailsearch " + compact(plan)

    def mail_time(self, lowered, version):
        m = re.search(r"(?:last|past)\s+(\d+)\s+(day|days|week|weeks|month|months)\b", lowered)
        if m:
            n = int(m.group(1)) * {"d": 1, "w": 7, "m": 31}[m.group(2)[0]]
            return {"within_days": max(n, 1)}
        for phrase, (slug, days) in self.r["mail_periods"].items():
            if self.has_phrase(lowered, phrase):
                return {"period": slug} if version == 2 else {"within_days": days}
        if version == 2:
            months = self.r["months"]
            m = re.search(r"\b(?:in|during|from) (" + "|".join(months) + r")(?: (\d{4}))?\b", lowered)
            if m:
                timing = {"month": months.index(m.group(1)) + 1}
                if m.group(2) and 1900 <= int(m.group(2)) <= 2198:
                    timing["year"] = int(m.group(2))
                return timing
            m = re.search(r"\b(?:in|during|from) (\d{4})\b", lowered)
            if m and 1900 <= int(m.group(1)) <= 2198:
                return {"year": int(m.group(1))}
        return None

    # -- alternative readings

    def meanings_answer(self, q):
        text = self.request_text(q)
        lowered = text.lower()
        topic = self.topic_after_marker(lowered)
        if topic is not None:
            candidates = [alt for group in self.topic_groups(topic) for alt in group]
        else:
            candidates = [w for w in self.words(text) if w not in self.stop]
        answer = []
        for head in candidates:
            readings = self.readings(head.split()[-1]) if head else []
            if readings and not any(a[0] == head for a in answer):
                answer.append([head] + readings[:5])
        return compact(answer)


# ---------------------------------------------------------------- protocol

class StandIn:
    def __init__(self, backend, out):
        self.backend = backend
        self.out = out
        self.root = sidecar_root()
        self.loaded = None  # dict once a load succeeded
        self.scripted = None

    def context_digest(self, contract):
        return sha256_file(os.path.join(self.root, CONTRACTS[contract][1]))

    def load_scripted(self, model_dir):
        path = os.environ.get("KAVRI_STANDIN_ANSWERS") or os.path.join(model_dir, SCRIPTED_FILE)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def play(self, items, default, digests=None):
        for item in items:
            if item.get("default"):
                default()
            elif "event" in item:
                fields = dict(item["event"])
                if item.get("with_digests") and digests:
                    fields.update(digests)
                self.out.event(**fields)
            elif "line" in item:
                self.out.raw((item["line"] + "\n").encode("utf-8"))
            elif "hex" in item:
                self.out.raw(bytes.fromhex(item["hex"]))
            elif "sleep_ms" in item:
                time.sleep(item["sleep_ms"] / 1000.0)
            elif "exit" in item:
                self.out.stream.flush()
                os._exit(int(item["exit"]))

    def handle(self, raw):
        try:
            request = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return self.out.event(ev="error", reason="bad_request")
        if not isinstance(request, dict):
            return self.out.event(ev="error", reason="bad_request")
        cmd = request.get("cmd")
        if cmd == "load":
            return self.load(request)
        if cmd == "gen":
            return self.gen(request)
        return self.out.event(ev="error", reason="unknown_cmd")

    def load(self, request):
        model_dir = request.get("model_dir")
        contract = request.get("document_contract")
        contracts = request.get("contracts")
        if not isinstance(model_dir, str) or not isinstance(contract, str) or not isinstance(contracts, list):
            return self.out.event(ev="error", reason="bad_request")
        try:
            self.scripted = self.load_scripted(model_dir)
        except (OSError, ValueError):
            return self.out.event(ev="error", reason="scripted_answers_unreadable")
        self.play((self.scripted or {}).get("load", [{"default": True}]), lambda: self.default_load(request))

    def default_load(self, request):
        started = time.monotonic()
        self.out.event(ev="loading")
        model_dir = request["model_dir"]
        contract = request["document_contract"]
        mail = [c for c in request["contracts"][1:] if isinstance(c, str)]
        for name in [contract] + mail:
            if name not in CONTRACTS:
                return self.out.event(ev="error", reason="unknown_contract")
        if CONTRACTS[contract][0] != "document" or any(CONTRACTS[m][0] != "mail" for m in mail):
            return self.out.event(ev="error", reason="unknown_contract")
        weights = os.path.join(model_dir, WEIGHTS_FILE)
        try:
            weights_sha = sha256_file(weights)
            with open(weights, "rb") as f:
                rules = json.loads(f.read().decode("utf-8"))
            fixed_now = (self.scripted or {}).get("now")
            planner = Planner(rules, (lambda: fixed_now) if isinstance(fixed_now, (int, float)) else time.time)
        except OSError:
            return self.out.event(ev="error", reason="model_not_found")
        except (ValueError, KeyError, TypeError):
            return self.out.event(ev="error", reason="model_unreadable")
        try:
            contexts = {name: self.context_digest(name) for name in [contract] + mail}
            meanings_sha = sha256_file(os.path.join(self.root, MEANINGS_CONTEXT))
        except OSError:
            return self.out.event(ev="error", reason="context_missing")
        self.loaded = {"planner": planner, "weights": weights_sha, "contract": contract, "mail": mail,
                       "contexts": contexts, "meanings": meanings_sha,
                       "document_search": request.get("document_search") is not False}
        self.out.event(ev="ready", document_contract=contract, context_sha256=contexts[contract],
                       weights_sha256=weights_sha, meanings=True, load_s=round(time.monotonic() - started, 3),
                       dtype="rules", backend=self.backend)

    def gen(self, request):
        q = request.get("q")
        meanings = request.get("meanings") is True
        entry = self.scripted_answer(q, meanings)
        if entry is None and self.loaded is None:
            return self.out.event(ev="error", reason="not_ready")
        if entry is None and (not isinstance(q, str) or not q.strip()):
            return self.out.event(ev="error", reason="empty_query")
        contract = request.get("document_contract")
        if self.loaded is not None and contract not in [self.loaded["contract"]] + self.loaded["mail"]:
            return self.out.event(ev="error", reason="document_contract_mismatch")
        digests = None
        if self.loaded is not None:
            digests = {"document_contract": contract, "context_sha256": self.loaded["contexts"][contract],
                       "weights_sha256": self.loaded["weights"]}
            if meanings:
                digests["meanings_context_sha256"] = self.loaded["meanings"]
        if entry is not None and "events" in entry:
            return self.play(entry["events"], lambda: self.default_gen(request, digests, None), digests)
        self.default_gen(request, digests, entry.get("text") if entry else None)

    def default_gen(self, request, digests, text):
        started = time.monotonic()
        self.out.event(ev="gen_start")
        if text is None:
            try:
                text = self.answer(request)
            except Exception as e:  # a rule bug must not end the sidecar
                return self.out.event(ev="error", reason="gen_failed: %s" % type(e).__name__)
        ms = int((time.monotonic() - started) * 1000)
        self.out.event(ev="gen_done", text=text, ms=ms, **(digests or {}))

    def answer(self, request):
        planner = self.loaded["planner"]
        q = request["q"]
        if request.get("meanings") is True:
            return planner.meanings_answer(q)
        contract = request["document_contract"]
        if CONTRACTS[contract][0] == "mail":
            return planner.mail_answer(q, contract)
        return planner.file_answer(q, contract, request.get("document_search") is True)

    def scripted_answer(self, q, meanings):
        for entry in (self.scripted or {}).get("answers", []):
            if entry.get("q") == q and bool(entry.get("meanings", False)) == meanings:
                return entry
        return None


def main(backend):
    standin = StandIn(backend, Output(sys.stdout.buffer))
    for raw in sys.stdin.buffer:
        raw = raw.rstrip(b"\r\n")
        if raw.strip():
            standin.handle(raw)
