// JSON conversion as Windows PowerShell 5.1 does it, for the test kit's
// "Windows PowerShell 5.1 behaviour" mode (see Edition51.ps1 beside this file,
// which lists every difference the mode reproduces and where it comes from).
// 5.1's ConvertFrom-Json and ConvertTo-Json sit on .NET Framework's
// JavaScriptSerializer; this reproduces what a reader of the bridges' values
// and answers can see of that, not the serializer as a whole.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Management.Automation;
using System.Text;
using System.Text.Json;

namespace ZkEdition
{
    public static class WindowsPowerShell51Json
    {
        // ---- ConvertFrom-Json -----------------------------------------------------------------

        // A top-level array comes back as ONE object[] (5.1 does not enumerate
        // it); objects are PSCustomObjects; numbers Int32, Int64 or Decimal
        // (Double only past Decimal's range); texts stay texts, dates included,
        // except the serializer's own "\/Date(ms)\/" form, which it reads as a UTC DateTime.
        public static object Parse(string text)
        {
            var options = new JsonDocumentOptions { AllowTrailingCommas = false, CommentHandling = JsonCommentHandling.Disallow, MaxDepth = 1024 };
            using (var document = JsonDocument.Parse(text, options))
            {
                return Convert(document.RootElement);
            }
        }

        static object Convert(JsonElement element)
        {
            switch (element.ValueKind)
            {
                case JsonValueKind.Object:
                    var result = new PSObject();
                    foreach (var property in element.EnumerateObject())
                    {
                        var value = Convert(property.Value);
                        var existing = result.Properties[property.Name];
                        if (existing != null && existing.Name != property.Name)
                            throw new InvalidOperationException("Cannot convert the JSON string because a dictionary that was converted from the string contains the duplicated keys '"
                                + existing.Name + "' and '" + property.Name + "'.");
                        if (existing != null) existing.Value = value;
                        else result.Properties.Add(new PSNoteProperty(property.Name, value));
                    }
                    return result;
                case JsonValueKind.Array:
                    var items = new List<object>();
                    foreach (var item in element.EnumerateArray()) items.Add(Convert(item));
                    return items.ToArray();
                case JsonValueKind.String:
                    var raw = element.GetRawText();
                    if (raw.StartsWith("\"\\/Date(", StringComparison.Ordinal) && raw.EndsWith(")\\/\"", StringComparison.Ordinal))
                    {
                        long ms;
                        var digits = raw.Substring(8, raw.Length - 12);
                        if (long.TryParse(digits, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out ms))
                            return new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc).AddMilliseconds(ms);
                    }
                    return element.GetString();
                case JsonValueKind.Number:
                    return ParseNumber(element.GetRawText());
                case JsonValueKind.True: return true;
                case JsonValueKind.False: return false;
                default: return null;
            }
        }

        public static object ParseNumber(string text)
        {
            var invariant = CultureInfo.InvariantCulture;
            if (text.IndexOfAny(new[] { '.', 'e', 'E' }) < 0)
            {
                int i;
                if (int.TryParse(text, NumberStyles.Integer, invariant, out i)) return i;
                long l;
                if (long.TryParse(text, NumberStyles.Integer, invariant, out l)) return l;
            }
            decimal d;
            if (decimal.TryParse(text, NumberStyles.Float, invariant, out d)) return d;
            return double.Parse(text, NumberStyles.Float, invariant);
        }

        // ---- ConvertTo-Json -------------------------------------------------------------------

        // What 5.1 writes where a reader can see it differ from 7: DateTime as
        // "\/Date(ms)\/", the characters < > ' & as \u escapes, an array that
        // PowerShell holds wrapped (a PSObject) as {"value":[...],"Count":n},
        // because 5.1's type data gives System.Array a Count property that the
        // serializer writes; past the depth, a value becomes its text silently.
        public static string Serialize(object value, int depth, bool compress)
        {
            var sb = new StringBuilder();
            Write(sb, value, depth, 0);
            return sb.ToString();
        }

        static void Write(StringBuilder sb, object value, int depth, int level)
        {
            var pso = value as PSObject;
            object baseObject = pso != null ? pso.BaseObject : value;
            if (baseObject == null || baseObject is DBNull) { sb.Append("null"); return; }
            if (pso != null && baseObject is Array)
            {
                if (level >= depth) { WriteString(sb, baseObject.ToString()); return; }
                sb.Append("{\"value\":");
                WriteArray(sb, (IEnumerable)baseObject, depth, level + 1);
                sb.Append(",\"Count\":").Append(((Array)baseObject).Length.ToString(CultureInfo.InvariantCulture)).Append('}');
                return;
            }
            if (baseObject is string || baseObject is char) { WriteString(sb, baseObject.ToString()); return; }
            if (baseObject is bool) { sb.Append((bool)baseObject ? "true" : "false"); return; }
            if (baseObject is DateTime)
            {
                var t = (DateTime)baseObject;
                var utc = t.Kind == DateTimeKind.Local ? t.ToUniversalTime() : t;
                long ms = (long)(utc - new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc)).TotalMilliseconds;
                sb.Append("\"\\/Date(").Append(ms.ToString(CultureInfo.InvariantCulture)).Append(")\\/\"");
                return;
            }
            if (baseObject is Enum) { sb.Append(System.Convert.ToInt64(baseObject, CultureInfo.InvariantCulture).ToString(CultureInfo.InvariantCulture)); return; }
            if (baseObject is double) { sb.Append(((double)baseObject).ToString("r", CultureInfo.InvariantCulture)); return; }
            if (baseObject is float) { sb.Append(((float)baseObject).ToString("r", CultureInfo.InvariantCulture)); return; }
            if (baseObject is IFormattable && IsNumber(baseObject)) { sb.Append(((IFormattable)baseObject).ToString(null, CultureInfo.InvariantCulture)); return; }
            if (level >= depth) { WriteString(sb, baseObject.ToString()); return; }
            var dictionary = baseObject as IDictionary;
            if (dictionary != null)
            {
                sb.Append('{');
                bool first = true;
                foreach (DictionaryEntry entry in dictionary)
                {
                    if (!first) sb.Append(',');
                    first = false;
                    WriteString(sb, entry.Key.ToString());
                    sb.Append(':');
                    Write(sb, entry.Value, depth, level + 1);
                }
                sb.Append('}');
                return;
            }
            var enumerable = baseObject as IEnumerable;
            if (enumerable != null) { WriteArray(sb, enumerable, depth, level + 1); return; }
            var wrapped = pso ?? PSObject.AsPSObject(baseObject);
            sb.Append('{');
            bool firstProperty = true;
            foreach (var property in wrapped.Properties)
            {
                object propertyValue;
                try { propertyValue = property.Value; } catch { continue; }
                if (!firstProperty) sb.Append(',');
                firstProperty = false;
                WriteString(sb, property.Name);
                sb.Append(':');
                Write(sb, propertyValue, depth, level + 1);
            }
            sb.Append('}');
        }

        static bool IsNumber(object value)
        {
            return value is int || value is long || value is short || value is byte || value is sbyte || value is uint
                || value is ulong || value is ushort || value is decimal || value is System.Numerics.BigInteger;
        }

        static void WriteArray(StringBuilder sb, IEnumerable items, int depth, int level)
        {
            sb.Append('[');
            bool first = true;
            foreach (var item in items)
            {
                if (!first) sb.Append(',');
                first = false;
                Write(sb, item, depth, level);
            }
            sb.Append(']');
        }

        static void WriteString(StringBuilder sb, string text)
        {
            sb.Append('"');
            foreach (char c in text)
            {
                switch (c)
                {
                    case '"': sb.Append("\\\""); break;
                    case '\\': sb.Append("\\\\"); break;
                    case '\b': sb.Append("\\b"); break;
                    case '\f': sb.Append("\\f"); break;
                    case '\n': sb.Append("\\n"); break;
                    case '\r': sb.Append("\\r"); break;
                    case '\t': sb.Append("\\t"); break;
                    case '<': case '>': case '\'': case '&':
                        sb.Append("\\u").Append(((int)c).ToString("x4", CultureInfo.InvariantCulture)); break;
                    default:
                        if (c < ' ') sb.Append("\\u").Append(((int)c).ToString("x4", CultureInfo.InvariantCulture));
                        else sb.Append(c);
                        break;
                }
            }
            sb.Append('"');
        }
    }
}
