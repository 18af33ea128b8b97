// Stand-in for the terminal SDK's COM object: one simulated terminal reached
// through the same method names, argument order and by-reference outputs, so
// the bridge scripts run against it unchanged. Every call is counted.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Threading;

namespace ZkSim
{
    public class User
    {
        public string Id = "";
        public string Name = "";
        public string Password = "";
        public int Privilege;
        public bool Enabled = true;
        public string Card = "";
        // Finger index (0-9) -> template text.
        public SortedDictionary<int, string> Templates = new SortedDictionary<int, string>();
    }

    public class Punch
    {
        public string Id = "";
        public int TerminalMachine = 1;
        public int EnrollMachine = 1;
        public int Verify = 1;
        public int InOut;
        public int Year = 2024, Month = 1, Day = 1, Hour, Minute, Second;
        public int WorkCode;
    }

    // One raw entry of the enrolment enumeration.
    public class EnrollEntry
    {
        public int Id;
        public int EnrollMachine = 1;
        public int Backup;
        public int Privilege;
        public int Enabled = 1;
    }

    public class SimulatedFault : Exception
    {
        public SimulatedFault(string message) : base(message) { }
    }

    public delegate void HidNumHandler(int CardNumber);
    public delegate void AttTransactionExHandler(string EnrollNumber, int IsInValid, int AttState,
        int VerifyMethod, int Year, int Month, int Day, int Hour, int Minute, int Second, int WorkCode);

    // A card presented, a punch or a register change, due at a moment of the terminal's clock.
    public class ScheduledEvent
    {
        public long AtMs;
        public string Kind = "";        // "card", "punch", "registers" or "assign"
        public string Id = "";          // the user of "assign"
        public string Value = "";
    }

    // The terminal without its COM events; the subclasses below carry the
    // event sets that firmware offers (both, only the punch event, none).
    public abstract class TerminalBase
    {
        // ---- terminal state -------------------------------------------------
        public bool Reachable = true;
        public int CommKey;                      // the key the terminal expects
        public string Address = "192.168.1.201";
        public int Port = 4370;
        public DateTime Clock = new DateTime(2024, 5, 6, 7, 8, 9);
        public string SerialNumber = "SIM0001";
        public string ProductCode = "SIM-AC800";
        public string FirmwareVersion = "Ver 6.60 Sim";
        public string Platform = "ZMM220_TFT";
        public string FingerAlgorithm = "10";
        public List<User> Users = new List<User>();
        public List<Punch> Log = new List<Punch>();
        // When set, the legacy or the SSR enumeration reads this list instead of Log.
        public List<Punch> LegacyLogOverride;
        public List<Punch> SsrLogOverride;
        public bool Restarting;

        // ---- firmware behaviours -----------------------------------------------
        public HashSet<string> EnumerationMisses = new HashSet<string>();   // user ids the user enumerations skip
        public List<User> EnumerationExtras = new List<User>();             // phantom users the enumerations add
        public bool NameIsEnrollNumber;                                     // enumerations give the id as the name
        public HashSet<string> LookupFails = new HashSet<string>();         // ids whose lookup answers false
        public HashSet<int> StatusUnavailable = new HashSet<int>();        // status codes answering false
        public Dictionary<int, int> StatusOverride = new Dictionary<int, int>();
        public bool TemplatesRefused;
        public List<EnrollEntry> ExtraEnrollEntries = new List<EnrollEntry>();
        // When set, the legacy or the SSR user enumeration walks this list instead of Users.
        public List<User> LegacyUsersOverride;
        public List<User> SsrUsersOverride;
        // Firmware whose writes take the card of the user last read when no card was staged.
        public bool WriteUsesLastReadCard;

        // ---- faults and cost ---------------------------------------------------------
        public HashSet<string> FalseMethods = new HashSet<string>();
        public HashSet<string> ThrowMethods = new HashSet<string>();
        // method -> the 1-based call number from which that method throws.
        public Dictionary<string, int> ThrowFromCall = new Dictionary<string, int>();
        public int LatencyMs;

        // ---- what the terminal saw ------------------------------------------------
        public Dictionary<string, int> Calls = new Dictionary<string, int>();
        public List<string> Trace = new List<string>();
        public bool TraceCalls;
        public bool Connected;
        public bool Enabled = true;
        public int CommKeyGiven;
        public string ConnectedIp;
        public int ConnectedPort;
        public string LastSetIp;
        public int EventMask;
        public HashSet<int> MachineNumbersSeen = new HashSet<int>();
        public List<string> Writes = new List<string>();      // ids of accepted user writes, in order

        // ---- SDK-side buffers ----------------------------------------------------------
        string lastReadCard = "";
        string stagedCard;                // null: nothing staged for the next write
        int legacyUserCursor = -1, ssrUserCursor = -1;
        List<User> legacyUserSnapshot, ssrUserSnapshot;
        int enrollCursor = -1;
        List<EnrollEntry> enrollSnapshot;
        int legacyCursor = -1, ssrCursor = -1;
        List<Punch> legacySnapshot, ssrSnapshot;

        // Each answers whether the event had a subscriber.
        protected abstract bool FireHidNum(int card);
        protected abstract bool FireAttTransaction(string id, DateTime at, int verify, int inOut, int workCode);

        // ---- clock, schedule and enrolment ---------------------------------------------
        // Real time since creation, or, with VirtualClock, only what Advance adds:
        // tests then drive every wait of the bridge through the clock.
        public bool VirtualClock;
        public long VirtualMs;
        readonly System.Diagnostics.Stopwatch realClock = System.Diagnostics.Stopwatch.StartNew();
        public List<ScheduledEvent> Schedule = new List<ScheduledEvent>();
        // Card presentations fill the card registers too, as the SDK reports the last card seen.
        public bool CardFillsRegisters = true;
        // Milliseconds from the enrolment start until the slot holds a template; -1: never.
        public int EnrollDelayMs = 1000;
        public long EnrollStartedMs = -1;
        // Methods of the three template reads that answer true with an empty text.
        public HashSet<string> EmptyTemplateMethods = new HashSet<string>();
        // Firmware that stores this card instead of any card staged for a write.
        public string StoredCardOverride;
        // Firmware that ignores an empty staged card, so a cleared card stays.
        public bool CardClearIgnored;

        public long ElapsedMs { get { return VirtualClock ? VirtualMs : realClock.ElapsedMilliseconds; } }
        public DateTime Now { get { return new DateTime(2025, 1, 1, 0, 0, 0, DateTimeKind.Utc).AddMilliseconds(ElapsedMs); } }

        // What the last event delivered to a subscriber carried, as the bridge's
        // handler writes it: the card number, or "ATT|" and the user id.
        public string LastDelivered;

        // Moves the virtual clock on; answers how many events reached a subscriber.
        public int Advance(int ms)
        {
            if (ms > 0) VirtualMs += ms;
            if (SleepFaultAtMs >= 0 && VirtualMs >= SleepFaultAtMs) throw new SimulatedFault("simulated fault while waiting");
            return Pump();
        }

        // From this moment of the virtual clock on, every sleep raises an error
        // inside the waiting script.
        public long SleepFaultAtMs = -1;

        // A card presented this long after the bridge registers for events,
        // for runs on the real clock whose start-up time is not known.
        public string CardAfterRegEvent;
        public int CardAfterRegEventMs = 1000;

        public void PresentCardAt(long atMs, string card) { Schedule.Add(new ScheduledEvent { AtMs = atMs, Kind = "card", Value = card }); }
        public void PunchAt(long atMs, string id) { Schedule.Add(new ScheduledEvent { AtMs = atMs, Kind = "punch", Value = id }); }
        public void RegistersAt(long atMs, string value) { Schedule.Add(new ScheduledEvent { AtMs = atMs, Kind = "registers", Value = value }); }
        public void SetRegisters(string value) { lastReadCard = value ?? ""; }
        // Someone gives the user a card at the terminal itself.
        public void AssignCardAt(long atMs, string id, string card) { Schedule.Add(new ScheduledEvent { AtMs = atMs, Kind = "assign", Id = id, Value = card }); }

        // Fires what is due: scheduled events in time order, and a finished enrolment.
        int Pump()
        {
            if (Schedule.Count == 0 && EnrollStartedMs < 0) return 0;
            int delivered = 0;
            long now = ElapsedMs;
            while (true)
            {
                ScheduledEvent next = null;
                foreach (var e in Schedule) if (e.AtMs <= now && (next == null || e.AtMs < next.AtMs)) next = e;
                if (next == null) break;
                Schedule.Remove(next);
                if (next.Kind == "registers") lastReadCard = next.Value;
                else if (next.Kind == "assign") { var owner = FindUser(next.Id); if (owner != null) owner.Card = next.Value; }
                else if (next.Kind == "punch")
                {
                    if (FireAttTransaction(next.Value, Now, 1, 0, 0)) { delivered++; LastDelivered = "ATT|" + next.Value; }
                }
                else if (next.Kind == "card")
                {
                    if (CardFillsRegisters) lastReadCard = next.Value;
                    long v;
                    if (long.TryParse(next.Value, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out v) && FireHidNum(unchecked((int)v)))
                    {
                        delivered++;
                        LastDelivered = unchecked((int)v).ToString(CultureInfo.InvariantCulture);
                    }
                }
            }
            if (EnrollStartedMs >= 0 && EnrollDelayMs >= 0 && now >= EnrollStartedMs + EnrollDelayMs && EnrollingId != null)
            {
                var u = FindUser(EnrollingId);
                if (u == null) u = FindByNumber(ParseNumericId(EnrollingId));
                if (u != null) u.Templates[EnrollingFinger] = "TPL-" + u.Id + "-" + EnrollingFinger.ToString(CultureInfo.InvariantCulture);
                EnrollStartedMs = -1;
            }
            return delivered;
        }

        public int CallCount(string method)
        {
            int n;
            return Calls.TryGetValue(method, out n) ? n : 0;
        }

        public int TotalCalls()
        {
            int sum = 0;
            foreach (var n in Calls.Values) sum += n;
            return sum;
        }

        public void ResetCounts() { Calls.Clear(); Trace.Clear(); MachineNumbersSeen.Clear(); }

        public Punch AddPunch(string id, DateTime at, int verify, int inOut, int workCode)
        {
            var p = new Punch { Id = id, Verify = verify, InOut = inOut, WorkCode = workCode,
                Year = at.Year, Month = at.Month, Day = at.Day, Hour = at.Hour, Minute = at.Minute, Second = at.Second };
            Log.Add(p);
            return p;
        }

        // Fills the log with `count` punches of `users` users, one every 37 s
        // from `start`, seconds included; the same input gives the same log.
        public void GenerateLog(int count, int users, DateTime start)
        {
            Log.Capacity = Math.Max(Log.Capacity, Log.Count + count);
            for (int i = 0; i < count; i++)
                AddPunch((1 + i % users).ToString(CultureInfo.InvariantCulture), start.AddSeconds(37.0 * i), 1 + i % 2, i % 4 == 0 ? 1 : 0, 0);
        }

        public User AddUser(string id, string name, int privilege, string card)
        {
            var u = new User { Id = id, Name = name, Privilege = privilege, Card = card ?? "" };
            Users.Add(u);
            return u;
        }

        public User FindUser(string id)
        {
            foreach (var u in Users) if (u.Id == id) return u;
            return null;
        }

        // Raises the card-swipe event as the SDK does after RegEvent.
        public bool RaiseHidNum(int card) { return FireHidNum(card); }

        public bool RaiseAttTransaction(string id, DateTime at, int verify, int inOut, int workCode)
        {
            return FireAttTransaction(id, at, verify, inOut, workCode);
        }

        // Counts the call, waits the latency, then applies injected faults.
        // Returns false when the call must answer false.
        bool Enter(string method, int machine = -1, bool needsConnection = true)
        {
            if (machine >= 0) MachineNumbersSeen.Add(machine);
            int n;
            Calls.TryGetValue(method, out n);
            n++;
            Calls[method] = n;
            if (TraceCalls) Trace.Add(method);
            if (LatencyMs > 0) Thread.Sleep(LatencyMs);
            if (Schedule.Count > 0 || EnrollStartedMs >= 0) Pump();
            int from;
            if (ThrowMethods.Contains(method) || (ThrowFromCall.TryGetValue(method, out from) && n >= from))
                throw new SimulatedFault("simulated SDK fault in " + method);
            if (FalseMethods.Contains(method)) return false;
            if (needsConnection && !Connected) return false;
            return true;
        }

        static int ParseNumericId(string id)
        {
            int v;
            return int.TryParse(id, NumberStyles.None, CultureInfo.InvariantCulture, out v) ? v : 0;
        }

        User FindByNumber(int id)
        {
            foreach (var u in Users) if (ParseNumericId(u.Id) == id && id > 0) return u;
            return null;
        }

        // ---- connection --------------------------------------------------------------
        public bool SetCommPassword(int CommKey)
        {
            if (!Enter("SetCommPassword", -1, false)) return false;
            CommKeyGiven = CommKey;
            return true;
        }

        public bool Connect_Net(string IPAdd, int Portl)
        {
            ConnectedIp = IPAdd;
            ConnectedPort = Portl;
            if (!Enter("Connect_Net", -1, false)) return false;
            if (!Reachable || CommKeyGiven != CommKey) return false;
            Connected = true;
            return true;
        }

        public void Disconnect()
        {
            Enter("Disconnect", -1, false);
            Connected = false;
        }

        public bool EnableDevice(int dwMachineNumber, bool bFlag)
        {
            if (!Enter("EnableDevice", dwMachineNumber)) return false;
            Enabled = bFlag;
            return true;
        }

        public bool RefreshData(int dwMachineNumber) { return Enter("RefreshData"); }

        public bool RegEvent(int dwMachineNumber, int EventMask)
        {
            if (!Enter("RegEvent", dwMachineNumber)) return false;
            this.EventMask = EventMask;
            if (CardAfterRegEvent != null) PresentCardAt(ElapsedMs + CardAfterRegEventMs, CardAfterRegEvent);
            return true;
        }

        // ---- device ------------------------------------------------------------------------
        public bool RestartDevice(int dwMachineNumber)
        {
            if (!Enter("RestartDevice", dwMachineNumber)) return false;
            Restarting = true;
            return true;
        }

        public bool SetDeviceIP(int dwMachineNumber, string IPAddr)
        {
            if (!Enter("SetDeviceIP", dwMachineNumber)) return false;
            LastSetIp = IPAddr;
            Address = IPAddr;
            return true;
        }

        public bool SetDeviceTime2(int dwMachineNumber, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond)
        {
            if (!Enter("SetDeviceTime2", dwMachineNumber)) return false;
            try { Clock = new DateTime(dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond); }
            catch (ArgumentException) { return false; }
            return true;
        }

        public bool GetDeviceTime(int dwMachineNumber, ref int dwYear, ref int dwMonth, ref int dwDay, ref int dwHour, ref int dwMinute, ref int dwSecond)
        {
            if (!Enter("GetDeviceTime", dwMachineNumber)) return false;
            dwYear = Clock.Year; dwMonth = Clock.Month; dwDay = Clock.Day;
            dwHour = Clock.Hour; dwMinute = Clock.Minute; dwSecond = Clock.Second;
            return true;
        }

        public bool GetSerialNumber(int dwMachineNumber, ref string dwSerialNumber)
        {
            if (!Enter("GetSerialNumber", dwMachineNumber)) return false;
            dwSerialNumber = SerialNumber;
            return true;
        }

        public bool GetProductCode(int dwMachineNumber, ref string lpszProductCode)
        {
            if (!Enter("GetProductCode", dwMachineNumber)) return false;
            lpszProductCode = ProductCode;
            return true;
        }

        public bool GetFirmwareVersion(int dwMachineNumber, ref string strVersion)
        {
            if (!Enter("GetFirmwareVersion", dwMachineNumber)) return false;
            strVersion = FirmwareVersion;
            return true;
        }

        public bool GetPlatform(int dwMachineNumber, ref string Platform)
        {
            if (!Enter("GetPlatform", dwMachineNumber)) return false;
            Platform = this.Platform;
            return true;
        }

        public bool GetSysOption(int dwMachineNumber, string Option, ref string Value)
        {
            if (!Enter("GetSysOption", dwMachineNumber)) return false;
            if (Option != "~ZKFPVersion") return false;
            Value = FingerAlgorithm;
            return true;
        }

        public bool GetDeviceStatus(int dwMachineNumber, int dwStatus, ref int dwValue)
        {
            if (!Enter("GetDeviceStatus", dwMachineNumber)) return false;
            if (StatusUnavailable.Contains(dwStatus)) return false;
            int forced;
            if (StatusOverride.TryGetValue(dwStatus, out forced)) { dwValue = forced; return true; }
            switch (dwStatus)
            {
                case 1:
                    int admins = 0;
                    foreach (var u in Users) if (u.Privilege > 0) admins++;
                    dwValue = admins; return true;
                case 2: dwValue = Users.Count; return true;
                case 3:
                    int fingers = 0;
                    foreach (var u in Users) fingers += u.Templates.Count;
                    dwValue = fingers; return true;
                case 6: dwValue = Log.Count; return true;
                default: dwValue = 0; return true;
            }
        }

        // ---- users -----------------------------------------------------------------------------
        List<User> EnumeratedUsers(List<User> source)
        {
            var list = new List<User>();
            foreach (var u in source ?? Users) if (!EnumerationMisses.Contains(u.Id)) list.Add(u);
            list.AddRange(EnumerationExtras);
            return list;
        }

        List<EnrollEntry> EnrollEntries()
        {
            var list = new List<EnrollEntry>();
            foreach (var u in EnumeratedUsers(null))
            {
                int id = ParseNumericId(u.Id);
                if (id <= 0) continue;
                int before = list.Count;
                foreach (var finger in u.Templates.Keys)
                    list.Add(new EnrollEntry { Id = id, Backup = finger, Privilege = u.Privilege, Enabled = u.Enabled ? 1 : 0 });
                if (u.Password.Length > 0)
                    list.Add(new EnrollEntry { Id = id, Backup = 10, Privilege = u.Privilege, Enabled = u.Enabled ? 1 : 0 });
                if (u.Card.Length > 0)
                    list.Add(new EnrollEntry { Id = id, Backup = 11, Privilege = u.Privilege, Enabled = u.Enabled ? 1 : 0 });
                if (list.Count == before)
                    list.Add(new EnrollEntry { Id = id, Backup = 10, Privilege = u.Privilege, Enabled = u.Enabled ? 1 : 0 });
            }
            list.AddRange(ExtraEnrollEntries);
            return list;
        }

        public bool ReadAllUserID(int dwMachineNumber)
        {
            legacyUserSnapshot = null; ssrUserSnapshot = null; enrollSnapshot = null;
            if (!Enter("ReadAllUserID", dwMachineNumber)) return false;
            legacyUserSnapshot = EnumeratedUsers(LegacyUsersOverride);
            ssrUserSnapshot = EnumeratedUsers(SsrUsersOverride);
            enrollSnapshot = EnrollEntries();
            legacyUserCursor = 0; ssrUserCursor = 0; enrollCursor = 0;
            return true;
        }

        User NextEnumeratedUser(List<User> snapshot, ref int cursor)
        {
            if (snapshot == null || cursor >= snapshot.Count) return null;
            var u = snapshot[cursor++];
            lastReadCard = u.Card;
            return u;
        }

        string EnumeratedName(User u) { return NameIsEnrollNumber ? u.Id : u.Name; }

        public bool GetAllUserInfo(int dwMachineNumber, ref int dwEnrollNumber, ref string Name, ref string Password, ref int Privilege, ref bool Enabled)
        {
            if (!Enter("GetAllUserInfo", dwMachineNumber)) return false;
            User u;
            do { u = NextEnumeratedUser(legacyUserSnapshot, ref legacyUserCursor); } while (u != null && ParseNumericId(u.Id) <= 0);
            if (u == null) return false;
            dwEnrollNumber = ParseNumericId(u.Id); Name = EnumeratedName(u); Password = u.Password;
            Privilege = u.Privilege; Enabled = u.Enabled;
            return true;
        }

        public bool SSR_GetAllUserInfo(int dwMachineNumber, ref string dwEnrollNumber, ref string Name, ref string Password, ref int Privilege, ref bool Enabled)
        {
            if (!Enter("SSR_GetAllUserInfo", dwMachineNumber)) return false;
            var u = NextEnumeratedUser(ssrUserSnapshot, ref ssrUserCursor);
            if (u == null) return false;
            dwEnrollNumber = u.Id; Name = EnumeratedName(u); Password = u.Password;
            Privilege = u.Privilege; Enabled = u.Enabled;
            return true;
        }

        public bool GetAllUserID(int dwMachineNumber, ref int dwEnrollNumber, ref int dwEMachineNumber, ref int dwBackupNumber, ref int dwMachinePrivilege, ref int dwEnable)
        {
            if (!Enter("GetAllUserID", dwMachineNumber)) return false;
            if (enrollSnapshot == null || enrollCursor >= enrollSnapshot.Count) return false;
            var e = enrollSnapshot[enrollCursor++];
            dwEnrollNumber = e.Id; dwEMachineNumber = e.EnrollMachine; dwBackupNumber = e.Backup;
            dwMachinePrivilege = e.Privilege; dwEnable = e.Enabled;
            return true;
        }

        bool FillUser(User u, ref string Name, ref string Password, ref int Privilege, ref bool Enabled)
        {
            if (u == null || LookupFails.Contains(u.Id)) return false;
            Name = u.Name; Password = u.Password; Privilege = u.Privilege; Enabled = u.Enabled;
            lastReadCard = u.Card;
            return true;
        }

        public bool GetUserInfo(int dwMachineNumber, int dwEnrollNumber, ref string Name, ref string Password, ref int Privilege, ref bool Enabled)
        {
            if (!Enter("GetUserInfo", dwMachineNumber)) return false;
            return FillUser(FindByNumber(dwEnrollNumber), ref Name, ref Password, ref Privilege, ref Enabled);
        }

        public bool SSR_GetUserInfo(int dwMachineNumber, string dwEnrollNumber, ref string Name, ref string Password, ref int Privilege, ref bool Enabled)
        {
            if (!Enter("SSR_GetUserInfo", dwMachineNumber)) return false;
            return FillUser(FindUser(dwEnrollNumber), ref Name, ref Password, ref Privilege, ref Enabled);
        }

        void WriteUser(string id, string name, string password, int privilege, bool enabled)
        {
            var u = FindUser(id);
            if (u == null) { u = new User { Id = id }; Users.Add(u); }
            u.Name = name ?? ""; u.Password = password ?? ""; u.Privilege = privilege; u.Enabled = enabled;
            // A staged card is taken by this write; without one the user keeps
            // its card, unless the firmware reuses the card of the last read.
            string card = stagedCard;
            if (card == null && WriteUsesLastReadCard) card = lastReadCard;
            if (card != null && card != "" && card != "0" && StoredCardOverride != null) card = StoredCardOverride;
            if (card != null && (card == "" || card == "0") && CardClearIgnored) card = null;
            if (card != null) u.Card = (card == "0") ? "" : card;
            stagedCard = null;
            Writes.Add(u.Id);
        }

        public bool SetUserInfo(int dwMachineNumber, int dwEnrollNumber, string Name, string Password, int Privilege, bool Enabled)
        {
            if (!Enter("SetUserInfo", dwMachineNumber)) return false;
            if (dwEnrollNumber <= 0) return false;
            var existing = FindByNumber(dwEnrollNumber);
            WriteUser(existing != null ? existing.Id : dwEnrollNumber.ToString(CultureInfo.InvariantCulture), Name, Password, Privilege, Enabled);
            return true;
        }

        public bool SSR_SetUserInfo(int dwMachineNumber, string dwEnrollNumber, string Name, string Password, int Privilege, bool Enabled)
        {
            if (!Enter("SSR_SetUserInfo", dwMachineNumber)) return false;
            if (string.IsNullOrEmpty(dwEnrollNumber)) return false;
            WriteUser(dwEnrollNumber, Name, Password, Privilege, Enabled);
            return true;
        }

        bool DeleteEntry(User u, int backup)
        {
            if (u == null) return false;
            if (backup == 12) { Users.Remove(u); return true; }
            if (backup >= 0 && backup <= 9) return u.Templates.Remove(backup);
            if (backup == 10) { bool had = u.Password.Length > 0; u.Password = ""; return had; }
            if (backup == 11) { bool had = u.Card.Length > 0; u.Card = ""; return had; }
            return false;
        }

        public bool DeleteEnrollData(int dwMachineNumber, int dwEnrollNumber, int dwEMachineNumber, int dwBackupNumber)
        {
            if (!Enter("DeleteEnrollData", dwMachineNumber)) return false;
            return DeleteEntry(FindByNumber(dwEnrollNumber), dwBackupNumber);
        }

        public bool SSR_DeleteEnrollData(int dwMachineNumber, string dwEnrollNumber, int dwBackupNumber)
        {
            if (!Enter("SSR_DeleteEnrollData", dwMachineNumber)) return false;
            return DeleteEntry(FindUser(dwEnrollNumber), dwBackupNumber);
        }

        // ---- cards -------------------------------------------------------------------------------
        public bool GetStrCardNumber(ref string ACardNumber)
        {
            if (!Enter("GetStrCardNumber")) return false;
            ACardNumber = lastReadCard;
            return true;
        }

        public bool GetCardNumber(ref int ACardNumber)
        {
            if (!Enter("GetCardNumber")) return false;
            long v;
            ACardNumber = long.TryParse(lastReadCard, NumberStyles.None, CultureInfo.InvariantCulture, out v) ? unchecked((int)v) : 0;
            return true;
        }

        public bool SetStrCardNumber(string ACardNumber)
        {
            if (!Enter("SetStrCardNumber")) return false;
            stagedCard = ACardNumber ?? "";
            return true;
        }

        public bool SetCardNumber(int ACardNumber)
        {
            if (!Enter("SetCardNumber")) return false;
            stagedCard = ACardNumber == 0 ? "" : ((uint)ACardNumber).ToString(CultureInfo.InvariantCulture);
            return true;
        }

        // ---- templates and enrolment -------------------------------------------------------------------
        public bool ReadAllTemplate(int dwMachineNumber)
        {
            if (!Enter("ReadAllTemplate", dwMachineNumber)) return false;
            return !TemplatesRefused;
        }

        bool FillTemplate(string method, User u, int finger, ref string TmpData, ref int TmpLength)
        {
            if (EmptyTemplateMethods.Contains(method)) { TmpData = ""; TmpLength = 0; return true; }
            string t;
            if (u == null || TemplatesRefused || !u.Templates.TryGetValue(finger, out t)) return false;
            TmpData = t; TmpLength = t.Length;
            return true;
        }

        public bool SSR_GetUserTmpStr(int dwMachineNumber, string dwEnrollNumber, int dwFingerIndex, ref string TmpData, ref int TmpLength)
        {
            if (!Enter("SSR_GetUserTmpStr", dwMachineNumber)) return false;
            return FillTemplate("SSR_GetUserTmpStr", FindUser(dwEnrollNumber), dwFingerIndex, ref TmpData, ref TmpLength);
        }

        public bool GetUserTmpExStr(int dwMachineNumber, string dwEnrollNumber, int dwFingerIndex, ref string TmpData, ref int TmpLength)
        {
            if (!Enter("GetUserTmpExStr", dwMachineNumber)) return false;
            return FillTemplate("GetUserTmpExStr", FindUser(dwEnrollNumber), dwFingerIndex, ref TmpData, ref TmpLength);
        }

        public bool GetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, ref string TmpData, ref int TmpLength)
        {
            if (!Enter("GetUserTmpStr", dwMachineNumber)) return false;
            return FillTemplate("GetUserTmpStr", FindByNumber(dwEnrollNumber), dwFingerIndex, ref TmpData, ref TmpLength);
        }

        public string EnrollingId;
        public int EnrollingFinger = -1;

        public bool StartEnrollEx(string UserID, int FingerID, int Flag)
        {
            if (!Enter("StartEnrollEx")) return false;
            EnrollingId = UserID; EnrollingFinger = FingerID; EnrollStartedMs = ElapsedMs;
            return true;
        }

        public bool StartEnroll(int UserID, int FingerID)
        {
            if (!Enter("StartEnroll")) return false;
            EnrollingId = UserID.ToString(CultureInfo.InvariantCulture); EnrollingFinger = FingerID; EnrollStartedMs = ElapsedMs;
            return true;
        }

        public bool CancelOperation()
        {
            if (!Enter("CancelOperation")) return false;
            EnrollingId = null; EnrollingFinger = -1; EnrollStartedMs = -1;
            return true;
        }

        // ---- attendance log ------------------------------------------------------------------------------
        public bool ReadGeneralLogData(int dwMachineNumber)
        {
            if (!Enter("ReadGeneralLogData", dwMachineNumber)) return false;
            legacySnapshot = LegacyLogOverride ?? Log;
            ssrSnapshot = SsrLogOverride ?? Log;
            legacyCursor = 0; ssrCursor = 0;
            return true;
        }

        public bool ClearGLog(int dwMachineNumber)
        {
            if (!Enter("ClearGLog", dwMachineNumber)) return false;
            Log.Clear();
            if (LegacyLogOverride != null) LegacyLogOverride.Clear();
            if (SsrLogOverride != null) SsrLogOverride.Clear();
            return true;
        }

        public bool GetGeneralLogData(int dwMachineNumber, ref int dwTMachineNumber, ref int dwEnrollNumber, ref int dwEMachineNumber,
            ref int dwVerifyMode, ref int dwInOutMode, ref int dwYear, ref int dwMonth, ref int dwDay, ref int dwHour, ref int dwMinute)
        {
            if (!Enter("GetGeneralLogData", dwMachineNumber)) return false;
            if (legacySnapshot == null || legacyCursor >= legacySnapshot.Count) return false;
            var p = legacySnapshot[legacyCursor++];
            dwTMachineNumber = p.TerminalMachine; dwEnrollNumber = ParseNumericId(p.Id); dwEMachineNumber = p.EnrollMachine;
            dwVerifyMode = p.Verify; dwInOutMode = p.InOut;
            dwYear = p.Year; dwMonth = p.Month; dwDay = p.Day; dwHour = p.Hour; dwMinute = p.Minute;
            return true;
        }

        public bool SSR_GetGeneralLogData(int dwMachineNumber, ref string dwEnrollNumber, ref int dwVerifyMode, ref int dwInOutMode,
            ref int dwYear, ref int dwMonth, ref int dwDay, ref int dwHour, ref int dwMinute, ref int dwSecond, ref int dwWorkCode)
        {
            if (!Enter("SSR_GetGeneralLogData", dwMachineNumber)) return false;
            if (ssrSnapshot == null || ssrCursor >= ssrSnapshot.Count) return false;
            var p = ssrSnapshot[ssrCursor++];
            dwEnrollNumber = p.Id; dwVerifyMode = p.Verify; dwInOutMode = p.InOut;
            dwYear = p.Year; dwMonth = p.Month; dwDay = p.Day; dwHour = p.Hour; dwMinute = p.Minute; dwSecond = p.Second;
            dwWorkCode = p.WorkCode;
            return true;
        }
    }

    // Firmware with both events: the terminal the tests use unless they say otherwise.
    public class Terminal : TerminalBase
    {
        public event HidNumHandler OnHIDNum;
        public event AttTransactionExHandler OnAttTransactionEx;

        protected override bool FireHidNum(int card)
        {
            var h = OnHIDNum;
            if (h == null) return false;
            h(card);
            return true;
        }

        protected override bool FireAttTransaction(string id, DateTime at, int verify, int inOut, int workCode)
        {
            var h = OnAttTransactionEx;
            if (h == null) return false;
            h(id, 0, inOut, verify, at.Year, at.Month, at.Day, at.Hour, at.Minute, at.Second, workCode);
            return true;
        }
    }

    // Firmware that offers only the punch event.
    public class PunchEventTerminal : TerminalBase
    {
        public event AttTransactionExHandler OnAttTransactionEx;

        protected override bool FireHidNum(int card) { return false; }

        protected override bool FireAttTransaction(string id, DateTime at, int verify, int inOut, int workCode)
        {
            var h = OnAttTransactionEx;
            if (h == null) return false;
            h(id, 0, inOut, verify, at.Year, at.Month, at.Day, at.Hour, at.Minute, at.Second, workCode);
            return true;
        }
    }

    // Firmware without events: waits rest on the card registers.
    public class SilentTerminal : TerminalBase
    {
        protected override bool FireHidNum(int card) { return false; }
        protected override bool FireAttTransaction(string id, DateTime at, int verify, int inOut, int workCode) { return false; }
    }
}
