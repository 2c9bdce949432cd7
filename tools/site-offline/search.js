/* Offline stand-in for the site's search (fuse.js, autocomplete.js and
   mark.js): the site is built without a search box. */
(function ($) {
  window.Fuse = function () {};
  window.Fuse.prototype.search = function () { return []; };
  window.Mark = function () {};
  window.Mark.prototype.mark = function () {};
  window.Mark.prototype.unmark = function () {};
  if ($) $.fn.autocomplete = function () { return this; };
})(window.jQuery);
